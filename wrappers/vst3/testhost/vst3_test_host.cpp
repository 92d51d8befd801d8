/*
 * Loads a plug-in module and takes it down again in reverse order. Open fills the members step by
 * step, and on failure the destructor undoes just the steps whose members are set.
 */
#include "wrappers/vst3/testhost/vst3_test_host.h"

#include <dlfcn.h>

namespace vst3testhost {

std::unique_ptr<Vst3Module> Vst3Module::Open(const std::string& path, std::string& error) {
  std::unique_ptr<Vst3Module> module(new Vst3Module());
  module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "dlopen failed";
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryFunction>(module->Symbol("ModuleEntry"));
  module->exit_ = reinterpret_cast<ExitFunction>(module->Symbol("ModuleExit"));
  module->getFactory_ = reinterpret_cast<FactoryFunction>(module->Symbol("GetPluginFactory"));
  if (entry == nullptr || module->exit_ == nullptr || module->getFactory_ == nullptr) {
    error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
    // Keeps the destructor from calling ModuleExit when ModuleEntry has not run.
    module->exit_ = nullptr;
    return nullptr;
  }
  if (!entry(module->handle_)) {
    error = "ModuleEntry failed";
    module->exit_ = nullptr;
    return nullptr;
  }
  module->factory_ = module->getFactory_();
  if (module->factory_ == nullptr) {
    // exit_ stays set here: ModuleEntry has succeeded and needs its ModuleExit.
    error = "GetPluginFactory returned no factory";
    return nullptr;
  }
  return module;
}

Vst3Module::~Vst3Module() {
  // The factory's code and ModuleExit live in the library, so dlclose must come last.
  if (factory_ != nullptr) factory_->release();
  if (exit_ != nullptr) exit_();
  if (handle_ != nullptr) dlclose(handle_);
}

void Vst3Module::ReleaseFactory() {
  if (factory_ != nullptr) factory_->release();
  // Null keeps the destructor from releasing the same reference again.
  factory_ = nullptr;
}

void* Vst3Module::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

std::string Narrow(const Steinberg::char16* text, std::size_t size) {
  std::string result;
  for (std::size_t i = 0; i < size && text[i] != 0; ++i) {
    // Works per unit, so a surrogate pair becomes two '?'.
    result += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  return result;
}

}  // namespace vst3testhost
