#pragma once
// The pattern every module type follows: a DSP class on nd4::Module, a front
// class on ModuleWrapper<DSP class> that declares the DSP's ports to the user,
// and a creator that the type's registration function enters into the module
// type registry (module_factory.h).
//
//   class ADSR : public Quorvane::ModuleWrapper<ADSRImp> {
//    public:
//     explicit ADSR(Quorvane::SynthState& synthState) : ModuleWrapper(synthState) {}
//     void DeclareControls() override { DeclareCVInput("Gate", imp_.inGate); ... }
//   };
//
//   Quorvane::Module* module = Quorvane::CreateModuleOf<ADSR>(synthState);

#include <utility>

#include "engine/module.h"
#include "engine/synth_state.h"

namespace Quorvane {

// A module that holds its DSP object by value. The DSP object is built with
// the graph's sample rate after the module part, and destroyed before it.
template <class DSP>
class ModuleWrapper : public Module {
 public:
  // dspArgs follow the sample rate in the DSP's constructor.
  template <class... DSPArgs>
  explicit ModuleWrapper(SynthState& synthState, DSPArgs&&... dspArgs)
      : Module(synthState), imp_(synthState.sampleRate, std::forward<DSPArgs>(dspArgs)...) {
    SetDSP(&imp_);
  }

  // The front declares the DSP's ports it shows, in its documented order.
  virtual void DeclareControls() = 0;

  DSP& GetImp() { return imp_; }
  const DSP& GetImp() const { return imp_; }

 protected:
  DSP imp_;
};

// The creator of a front: builds Front(synthState, frontArgs...), lets it
// declare its controls and finalises its ports. The result holds one
// reference. When a declaration throws, the new module is released and the
// exception passes on.
template <class Front, class... FrontArgs>
Module* CreateModuleOf(SynthState& synthState, FrontArgs&&... frontArgs) {
  Front* front = new Front(synthState, std::forward<FrontArgs>(frontArgs)...);
  try {
    front->DeclareControls();
    front->FinalizePorts();
  } catch (...) {
    front->Release();
    throw;
  }
  return front;
}

}  // namespace Quorvane
