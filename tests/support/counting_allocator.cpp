/*
 * Four replaced forms of new go through one helper, which adds to the shared watch's count while
 * it is armed and then calls malloc. The forms of delete all end in free, so a block from one form
 * of new may go back through another form of delete.
 */
#include "tests/support/counting_allocator.h"

#include <cstdlib>
#include <new>

namespace QuorvaneTest {
// Constant initialisation: static constructors elsewhere may allocate before this file's dynamic
// initialisation would run.
constinit AllocationWatch allocationWatch;
}  // namespace QuorvaneTest

namespace {

void* CountedAllocation(std::size_t size) noexcept {
  QuorvaneTest::AllocationWatch& watch = QuorvaneTest::allocationWatch;
  if (watch.armed.load(std::memory_order_relaxed)) {
    const std::size_t only = watch.onlySize.load(std::memory_order_relaxed);
    // Compares the size the caller asked for, so a watched size of 0 can't be singled out.
    if (only == 0 || only == size) watch.count.fetch_add(1);
  }
  // malloc(0) may return null, which the throwing forms would take for exhausted memory.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
