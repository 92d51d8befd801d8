#pragma once

#include <atomic>
#include <cstdint>

namespace Quorvane {

// Intrusive reference count. A new object holds one reference; releasing the
// last one deletes the object through its virtual destructor.
class RC {
 public:
  RC() = default;
  RC(const RC&) = delete;
  RC& operator=(const RC&) = delete;
  virtual ~RC() = default;

  void Retain() { count_.fetch_add(1, std::memory_order_relaxed); }

  void Release() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  int64_t GetReferenceCount() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> count_{1};
};

}  // namespace Quorvane
