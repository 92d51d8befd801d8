// A small VST3 host for tests: opens a module (.so of a bundle) the way a
// Linux host does, calls ModuleEntry, hands out its factory and calls
// ModuleExit when it closes.
#pragma once

#include <memory>
#include <string>

#include "pluginterfaces/base/ipluginbase.h"

namespace vst3testhost {

class Vst3Module {
 public:
  // The opened module, or null with the reason in error.
  static std::unique_ptr<Vst3Module> Open(const std::string& path, std::string& error);
  // Releases the factory, calls ModuleExit and closes the library.
  ~Vst3Module();
  Vst3Module(const Vst3Module&) = delete;
  Vst3Module& operator=(const Vst3Module&) = delete;

  // The factory got from GetPluginFactory at open (one reference, held by
  // the module).
  Steinberg::IPluginFactory* Factory() const { return factory_; }
  // Releases the factory's reference held by the module.
  void ReleaseFactory();
  // The module's GetPluginFactory, for tests of its reference counting.
  Steinberg::IPluginFactory* CallGetPluginFactory() const { return getFactory_(); }
  // Looks up an exported symbol; null when it is not exported.
  void* Symbol(const char* name) const;

 private:
  using EntryFunction = bool (*)(void*);
  using ExitFunction = bool (*)();
  using FactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*)();

  Vst3Module() = default;

  void* handle_ = nullptr;
  ExitFunction exit_ = nullptr;
  FactoryFunction getFactory_ = nullptr;
  Steinberg::IPluginFactory* factory_ = nullptr;
};

// A UTF-16 text of the SDK (NUL-terminated, at most size units) as UTF-8
// for the characters this host needs to compare (ASCII); other units become
// '?'.
std::string Narrow(const Steinberg::char16* text, std::size_t size);

}  // namespace vst3testhost
