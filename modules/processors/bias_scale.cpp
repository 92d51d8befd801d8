/*
 * Each module sends its single input through WriteOutput once per output and differs only in the
 * small function it hands over. Limiting, the choice between one sample and n, and the report to
 * the output therefore sit in one place. The constructors announce on every port that one value
 * per block is acceptable, and WriteOutput keeps that promise on both the reading and the writing
 * side. DeclareControls ties the ports to their names.
 */
#include "modules/processors/bias_scale.h"

#include <algorithm>
#include <initializer_list>

#include "engine/module_factory.h"

namespace QuorvaneModules {
namespace {

// Applied after the function, so a result can reach it though the input does not: 20 V into the
// tenfold output gives 200 V and leaves as 100 V.
constexpr float kLimit = 100.0f;

// Writes f(input) into out: n samples when an audio input reads out, else its
// first sample only. An input carrying a per-block constant, or unconnected,
// gives its first sample for every step.
template <class Function>
void WriteOutput(const nd4::InputBuffer& input, nd4::OutputBuffer& out, std::uint64_t n,
                 Function f) {
  const float* in = input.Samples();
  // A stride of 0 pins every read to in[0]: with a constant 3 V input, an outMinus5 read at audio
  // rate still gets n samples, all of -2 V.
  const std::uint64_t stride = input.carriesBlockConstant || input.IsUnconnected() ? 0 : 1;
  const std::uint64_t count = out.IsReadAsConstant() ? 1 : n;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.samples[i] = std::clamp(f(in[i * stride]), -kLimit, kLimit);
  }
  // Has to be the number of samples stored above, 1 or n.
  out.MarkWritten(static_cast<std::int64_t>(count));
}

void AllowBlockConstants(nd4::InputBuffer& input,
                         std::initializer_list<nd4::OutputBuffer*> outputs) {
  input.acceptsBlockConstant = true;
  for (nd4::OutputBuffer* out : outputs) out->mayDeliverBlockConstant = true;
}

}  // namespace

BiasImp::BiasImp(float sampleRate) : Module(sampleRate) {
  AllowBlockConstants(inSignal,
                      {&outMinus5, &outMinus2, &outMinus1, &outPlus5, &outPlus2, &outPlus1});
}

void BiasImp::ProcessBlock(std::uint64_t n) {
  WriteOutput(inSignal, outMinus5, n, [](float x) { return x - 5.0f; });
  WriteOutput(inSignal, outMinus2, n, [](float x) { return x - 2.0f; });
  WriteOutput(inSignal, outMinus1, n, [](float x) { return x - 1.0f; });
  WriteOutput(inSignal, outPlus5, n, [](float x) { return x + 5.0f; });
  WriteOutput(inSignal, outPlus2, n, [](float x) { return x + 2.0f; });
  WriteOutput(inSignal, outPlus1, n, [](float x) { return x + 1.0f; });
}

ScaleImp::ScaleImp(float sampleRate) : Module(sampleRate) {
  AllowBlockConstants(inSignal, {&outDiv10, &outDiv5, &outDiv2, &outMult10, &outMult5, &outMult2});
}

void ScaleImp::ProcessBlock(std::uint64_t n) {
  // 0.1f is only close to a tenth, so a result can differ in its last bit from a division by 10.
  WriteOutput(inSignal, outDiv10, n, [](float x) { return x * 0.1f; });
  WriteOutput(inSignal, outDiv5, n, [](float x) { return x * 0.2f; });
  WriteOutput(inSignal, outDiv2, n, [](float x) { return x * 0.5f; });
  WriteOutput(inSignal, outMult10, n, [](float x) { return x * 10.0f; });
  WriteOutput(inSignal, outMult5, n, [](float x) { return x * 5.0f; });
  WriteOutput(inSignal, outMult2, n, [](float x) { return x + x; });
}

// Names and ports are paired by hand, while the offsets stand in ProcessBlock, so a change to one
// must be carried to the other.
void Bias::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareAudioOutput("Minus 5", imp_.outMinus5);
  DeclareAudioOutput("Minus 2", imp_.outMinus2);
  DeclareAudioOutput("Minus 1", imp_.outMinus1);
  DeclareAudioOutput("Plus 5", imp_.outPlus5);
  DeclareAudioOutput("Plus 2", imp_.outPlus2);
  DeclareAudioOutput("Plus 1", imp_.outPlus1);
}

void Scale::DeclareControls() {
  DeclareAudioInput("In", imp_.inSignal);
  DeclareAudioOutput("Div 10", imp_.outDiv10);
  DeclareAudioOutput("Div 5", imp_.outDiv5);
  DeclareAudioOutput("Div 2", imp_.outDiv2);
  DeclareAudioOutput("Mult 10", imp_.outMult10);
  DeclareAudioOutput("Mult 5", imp_.outMult5);
  DeclareAudioOutput("Mult 2", imp_.outMult2);
}

void RegisterBiasType() {
  Quorvane::ModuleFactory::RegisterModuleType<Bias>("Bias", "Bias", "Bias", "Quorvane",
                                                    {"Signal Processors"}, 1);
}

void RegisterScaleType() {
  Quorvane::ModuleFactory::RegisterModuleType<Scale>("Scale", "Scale", "Scale", "Quorvane",
                                                     {"Signal Processors"}, 1);
}

}  // namespace QuorvaneModules
