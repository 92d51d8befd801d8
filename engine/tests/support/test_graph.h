#pragma once
// Small DSP classes, fronts and a graph fixture for the tests of modules, the
// running graph and block evaluation.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/module_interfaces.h"
#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"
#include "engine/tests/support/graph_harness.h"

namespace graph_test {

// A DSP with one port of every kind. Its CV output is its "inPlain" input plus
// cvStep, and its audio output holds audioValue in every sample.
class TestDsp : public nd4::Module<TestDsp> {
 public:
  explicit TestDsp(float rate) : Module(rate) { inConstant.acceptsBlockConstant = true; }

  void ProcessBlock(uint64_t n) {
    ++processCount;
    blockSizeSeen = n;
    knobSeen = inKnob.Read();
    plainSeen = inPlain.Read();
    buttonSeen = inButton.Read();
    audioSource = inAudio.sourceBuffer;
    std::copy(inAudio.Samples(), inAudio.Samples() + n, audioSeen.begin());
    constantCarried = inConstant.carriesBlockConstant;
    constantSource = inConstant.sourceBuffer;
    std::copy(inConstant.Samples(), inConstant.Samples() + (constantCarried ? 1 : n),
              constantSeen.begin());
    midiSeen = inMidi.Stream().count;

    outCV.value = plainSeen + cvStep;
    std::fill(outAudio.samples, outAudio.samples + n, audioValue);
    outAudio.MarkWritten(static_cast<int64_t>(n));
  }
  void OnSampleRateChanged() override { ++rateHookCount; }
  void OnReset() override { ++resetHookCount; }

  nd4::InputVar inKnob{this, "inKnob", 0.25f};
  nd4::InputVar inPlain{this, "inPlain", 0.0f};
  nd4::InputVar inButton{this, "inButton", 0.0f};
  nd4::InputVar inHidden{this, "inHidden", 3.0f};  // never declared
  nd4::InputBuffer inAudio{this, "inAudio"};
  nd4::InputBuffer inConstant{this, "inConstant"};
  nd4::InputMidi inMidi{this, "inMidi"};
  nd4::OutputVar outCV{this, "outCV", 0.0f};
  nd4::OutputBuffer outAudio{this, "outAudio", 0.0f};
  nd4::OutputMidi outMidi{this, "outMidi"};
  nd4::OutputLed outLed{this, "outLed"};
  nd4::InputVar unregistered{nullptr, "unregistered", 0.0f};

  float cvStep = 1.0f;
  float audioValue = 1.0f;

  int processCount = 0;
  uint64_t blockSizeSeen = 0;
  float knobSeen = 0.0f;
  float plainSeen = 0.0f;
  float buttonSeen = 0.0f;
  const nd4::OutputBuffer* audioSource = nullptr;
  std::vector<float> audioSeen = std::vector<float>(nd4::kMaxBlockSize);
  bool constantCarried = false;
  const nd4::OutputBuffer* constantSource = nullptr;
  std::vector<float> constantSeen = std::vector<float>(nd4::kMaxBlockSize);
  int64_t midiSeen = 0;
  int rateHookCount = 0;
  int resetHookCount = 0;
};

inline std::atomic<int> destroyedModules{0};

// Declares every port of TestDsp except "inHidden"; "inKnob" is a knob from 0
// to 10 with the default 7 (the port itself starts at 0.25).
class TestModule : public Quorvane::ModuleWrapper<TestDsp> {
 public:
  explicit TestModule(Quorvane::SynthState& state) : ModuleWrapper(state) {}
  ~TestModule() override { ++destroyedModules; }

  void DeclareControls() override {
    DeclareCVInputKnobWithDefault("Knob", imp_.inKnob, 0.0f, 10.0f, 7.0f);
    DeclareCVInput("Plain", imp_.inPlain);
    DeclareCVInputButton("Button", imp_.inButton);
    DeclareAudioInput("Audio", imp_.inAudio);
    DeclareAudioInput("Constant", imp_.inConstant);
    DeclareMidiInput("MIDI", imp_.inMidi);
    if (withOutputs) {
      DeclareCVOutput("CV", imp_.outCV);
      DeclareAudioOutput("Out", imp_.outAudio);
      DeclareMidiOutput("MIDI out", imp_.outMidi);
    }
    DeclareLedOutput("Led", imp_.outLed);
  }

  TestDsp& Dsp() { return imp_; }
  Quorvane::VarInputDesc& Var(const std::string& name) { return *GetCVInputDesc(name); }
  Quorvane::AudioInputDesc& Audio(const std::string& name) {
    return *FindAudioInput(imp_.GetIOId(name));
  }

 protected:
  bool withOutputs = true;
};

// Only inputs and an LED: a sink of the graph.
class SinkModule : public TestModule {
 public:
  explicit SinkModule(Quorvane::SynthState& state) : TestModule(state) { withOutputs = false; }
};

// A fixture graph at 44100 Hz with 22-sample blocks whose modules carry the
// type name "Test" and state version 1.
class TestGraph : public test_support::GraphHarness {
 public:
  using GraphHarness::GraphHarness;

  template <class Front>
  Front* Add() {
    auto* module = static_cast<Front*>(Quorvane::CreateModuleOf<Front>(*state));
    module->SetTypeName("Test");
    module->SetStateVersion(1);
    state->AddModule(module);
    module->Release();
    return module;
  }
};

}  // namespace graph_test
