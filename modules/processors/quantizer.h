#pragma once
// "Quantizer": snaps a 1 V per octave signal to the nearest of the notes
// enabled by twelve switches, plus a fine offset of up to a semitone either
// way; LEDs show the enabled notes and the notes just output. It computes
// one value per block when only CV inputs read its output.

#include <array>
#include <cstdint>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

class QuantizerImp : public nd4::Module<QuantizerImp> {
 public:
  static constexpr std::size_t kNotes = 12;

  explicit QuantizerImp(float sampleRate);

  void ProcessBlock(std::uint64_t n);
  // One value for the block, whoever reads the output.
  void ProcessSecondBlock(std::uint64_t n);

  nd4::InputBuffer inSignal{this, "inSignal"};
  nd4::InputVar inFineTune{this, "inFineTune", 0.0f};
  nd4::OutputBuffer outQuantized{this, "outQuantized", 0.0f};
  nd4::InputVarArray<kNotes> inActive{this, "inActive", 10.0f};
  nd4::OutputLedArray<kNotes> outActiveLed{this, "outActiveLed"};
  nd4::OutputLedArray<kNotes> outPlayLed{this, "outPlayLed"};

 private:
  void Run(std::uint64_t n, bool singleValue);
  // One output value for the enabled notes (bit k: note k); the note played
  // is marked in played. The last value's inputs and result are kept: a held
  // input needs no new search.
  float Quantise(float x, float fine, std::uint32_t enabled, std::array<bool, kNotes>& played);

  struct LastQuantised {
    std::uint32_t xBits = 0;
    std::uint32_t fineBits = 0;
    std::uint32_t enabled = 0;
    bool known = false;
    float result = 0.0f;
    int playedNote = -1;  // -1: none
  };
  LastQuantised last_;
};

class Quantizer : public Quorvane::ModuleWrapper<QuantizerImp> {
 public:
  explicit Quantizer(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
  // Version 1 had a CV input "inSignal"; it became an audio input at unity level.
  UserValues UpgradeUserValues(const UserValues& snapshot) override;
};

void RegisterQuantizerType();

}  // namespace QuorvaneModules
