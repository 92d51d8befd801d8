/*
 * Steps through a block, replacing the held value on a trigger and writing it to every output
 * position in use. The held value and the armed flag carry over between blocks, so a hold input
 * that stays high across a block boundary triggers once.
 */
#include "modules/processors/sample_and_hold.h"

#include "engine/module_factory.h"
#include "modules/dsp/rising_edge.h"
#include "modules/dsp/voltages.h"
#include "plugin/services/os_helpers.h"

namespace QuorvaneModules {
namespace {

constexpr float kRearmLevel = 1.9f;  // volts; only below this the hold input re-arms
// 10 x 2^-32: a generator output scaled to 0 ... 10.
constexpr float kRandomScale = 2.3283064e-9f;

}  // namespace

SampleAndHoldImp::SampleAndHoldImp(float sampleRate)
    : Module(sampleRate), random(OSSecureRandom32()) {
  inSignal.acceptsBlockConstant = true;
  inHold.acceptsBlockConstant = true;
  outSignal.mayDeliverBlockConstant = true;
}

void SampleAndHoldImp::ProcessSecondBlock(std::uint64_t n) {
  // A lit LED also keeps the block running, because only ProcessBlock updates it.
  const bool idle = inManualHold.Read() <= 2.0f && *outTrigLed.valueAddress <= 0.0f &&
                    inSignal.IsUnconnected() && inHold.IsUnconnected();
  if (!idle) ProcessBlock(n);
}

void SampleAndHoldImp::ProcessBlock(std::uint64_t n) {
  const float* signal = inSignal.Samples();
  const std::uint64_t signalStride = inSignal.carriesBlockConstant ? 0 : 1;
  const bool signalConnected = !inSignal.IsUnconnected();
  const float* hold = inHold.Samples();
  const std::uint64_t holdStride = inHold.carriesBlockConstant ? 0 : 1;

  bool manualEdge = RisingEdge(inManualHold);

  outSignal.MarkWritten(static_cast<std::int64_t>(n));

  // The press was read above, so one in the first block still takes a sample after this reset.
  if (firstBlock) {
    firstBlock = false;
    heldValue = 0.0f;
    armed = true;
  }

  // Only CV inputs read the output: every sample goes to its first position.
  const bool outputIsConstant = outSignal.IsReadAsConstant();
  const std::uint64_t outputStride = outputIsConstant ? 0 : 1;
  // A varying hold input is scanned in full even for a constant output, since a trigger may come
  // at any sample; the last value written to position 0 stands.
  const std::uint64_t count = (!inHold.carriesBlockConstant || !outputIsConstant) ? n : 1;

  bool triggered = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    bool take = false;
    if (manualEdge) {
      take = true;
      manualEdge = false;
    } else if (armed) {
      // Hold samples of 0, 2.5, 1.95, 2.5, 1.5, 2.5 V trigger at the second and sixth: 1.95 does
      // not re-arm, 1.5 does. A press bypasses this test but disarms the input too.
      take = IsGateHigh(hold[i * holdStride]);
    } else if (hold[i * holdStride] < kRearmLevel) {
      armed = true;
    }
    if (take) {
      // A number is drawn only when a sample is taken; a draw of 2^31 scales to 5 and gives 0 V.
      heldValue = signalConnected ? signal[i * signalStride]
                                  : static_cast<float>(random()) * kRandomScale - 5.0f;
      armed = false;
      triggered = true;
    }
    outSignal.samples[i * outputStride] = heldValue;
  }

  outTrigLed.Update(GateVolts(triggered));
}

void SampleAndHold::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareAudioInput("Hold", imp_.inHold);
  DeclareCVInputButton("Trig", imp_.inManualHold);
  DeclareAudioOutput("Out", imp_.outSignal);
  DeclareLedOutput("Triggered", imp_.outTrigLed);
}

void RegisterSampleAndHoldType() {
  Quorvane::ModuleFactory::RegisterModuleType<SampleAndHold>(
      "SampleAndHold", "Sample & Hold", "Sample & Hold", "Quorvane", {"Signal Processors"}, 1);
}

}  // namespace QuorvaneModules
