#pragma once
// Manual control voltages: four knobs, each with a unipolar output (the knob's
// 0 to 10 V) and a bipolar output (the same minus 5 V). Two types share the
// front and the DSP: "Macros4Small", the patch's fixed host-automatable
// macros, and "Voltage4", the same module offered in the browser.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/module_wrapper.h"
#include "engine/nd4_module.h"

namespace QuorvaneModules {

template <std::size_t kChannels>
class MacrosImp : public nd4::Module<MacrosImp<kChannels>> {
 public:
  // Outputs are limited to plus or minus this.
  static constexpr float kLimit = 40.0f;
  // The bipolar output is the knob value minus this.
  static constexpr float kBipolarOffset = 5.0f;

  explicit MacrosImp(float sampleRate) : nd4::Module<MacrosImp>(sampleRate) {}

  void ProcessBlock(std::uint64_t /*n*/) {
    for (std::size_t i = 0; i < kChannels; ++i) {
      const float v = inValue[i].Read();
      outValueUni[i].value = Limit(v);
      outValueBi[i].value = Limit(v - kBipolarOffset);
    }
  }
  void ProcessSecondBlock(std::uint64_t n) { ProcessBlock(n); }

  nd4::InputVarArray<kChannels> inValue{this, "inValue", 0.0f};
  nd4::OutputVarArray<kChannels> outValueUni{this, "outValueUni", 0.0f};
  nd4::OutputVarArray<kChannels> outValueBi{this, "outValueBi", 0.0f};

 private:
  static float Limit(float v) { return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v); }
};

class Macros4 : public Quorvane::ModuleWrapper<MacrosImp<4>> {
 public:
  // The knob value ids, which the patch document links to host automation.
  static constexpr std::array<std::string_view, 4> kValueIds{"inValue1", "inValue2", "inValue3",
                                                             "inValue4"};

  explicit Macros4(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
  void DeclareControls() override;
};

void RegisterMacros4SmallType();
void RegisterVoltage4Type();

}  // namespace QuorvaneModules
