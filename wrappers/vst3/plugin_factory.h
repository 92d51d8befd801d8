// The VST3 plug-in factory of this module: the vendor's details and the one
// class it makes, the single-component instrument.
#pragma once

#include <atomic>

#include "pluginterfaces/base/ipluginbase.h"

namespace Steinberg {

class QuorvanePluginFactory final : public IPluginFactory3 {
 public:
  // Makes the factory on the first call and keeps it; later calls add a
  // reference to the same object. The factory goes away at its last release.
  static IPluginFactory* Get();

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override;
  uint32 PLUGIN_API release() override;

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
  int32 PLUGIN_API countClasses() override;
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
  tresult PLUGIN_API setHostContext(FUnknown* context) override;

 private:
  QuorvanePluginFactory() = default;
  ~QuorvanePluginFactory();

  std::atomic<uint32> references_{1};
};

}  // namespace Steinberg
