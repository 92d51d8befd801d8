/*
 * Calls Retain when a holder takes or copies a non-null pointer and Release when it lets go; a
 * move passes the reference on and leaves its source empty.
 */
#pragma once

#include <utility>

#include "engine/module.h"

namespace Quorvane {

// One counted reference to a module, released when the holder ends.
class ModuleRef {
 public:
  ModuleRef() = default;
  explicit ModuleRef(Module* module) : module_(module) {
    if (module_ != nullptr) {
      module_->Retain();
    }
  }
  ModuleRef(const ModuleRef& other) : ModuleRef(other.module_) {}
  ModuleRef(ModuleRef&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  // Taken by value, so the old module is released when other ends, even on self-assignment.
  ModuleRef& operator=(ModuleRef other) noexcept {
    std::swap(module_, other.module_);
    return *this;
  }
  ~ModuleRef() { Reset(); }

  void Reset() {
    if (Module* module = std::exchange(module_, nullptr)) {
      module->Release();
    }
  }

  Module* Get() const { return module_; }
  Module* operator->() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }

 private:
  Module* module_ = nullptr;
};

}  // namespace Quorvane
