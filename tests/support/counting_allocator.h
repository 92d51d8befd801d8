#pragma once
// Linked into a test program, this library replaces every form of the global
// operator new and delete (malloc and free underneath), so that a test can
// count the allocations made while it watches. Every form is replaced: a
// sanitizer's own new[] does not call new, and the library's nothrow new
// (std::stable_sort takes its buffer with one) would otherwise be freed by the
// replaced delete.

#include <atomic>
#include <cstddef>

namespace QuorvaneTest {

struct AllocationWatch {
  std::atomic<bool> armed{false};
  std::atomic<std::size_t> onlySize{0};  // 0: allocations of every size count
  std::atomic<int> count{0};
};

// The program's one watch; counting happens only while it is armed.
extern AllocationWatch allocationWatch;

}  // namespace QuorvaneTest
