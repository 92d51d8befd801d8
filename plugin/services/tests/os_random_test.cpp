#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "plugin/services/os_helpers.h"

namespace {

// A scripted random source: each call plays the next step.
struct Step {
  long result;  // bytes written, or -1
  int error;    // errno when result is -1
};
const Step* steps = nullptr;
int calls = 0;

long Scripted(void* buffer, unsigned long length, unsigned int) {
  const Step step = steps[calls++];
  if (step.result < 0) {
    errno = step.error;
    return -1;
  }
  const unsigned char fill[4] = {0x11, 0x22, 0x33, 0x44};
  const unsigned long count = static_cast<unsigned long>(step.result);
  EXPECT_LE(count, length);
  // Bytes in order of the whole value: a continued read goes on where the
  // last one stopped.
  std::memcpy(buffer, fill + (4 - length), count);
  return step.result;
}

std::uint32_t Expected() {
  const unsigned char fill[4] = {0x11, 0x22, 0x33, 0x44};
  std::uint32_t value = 0;
  std::memcpy(&value, fill, sizeof value);
  return value;
}

TEST(OSSecureRandom, InterruptedAndShortReadsAreContinued) {
  const Step script[] = {{-1, EINTR}, {1, 0}, {-1, EINTR}, {2, 0}, {1, 0}};
  steps = script;
  calls = 0;
  EXPECT_EQ(os_detail::SecureRandom32With(&Scripted), Expected());
  EXPECT_EQ(calls, 5);
}

TEST(OSSecureRandom, AMissingSourceFallsBackWithoutLooping) {
  const Step script[] = {{-1, ENOSYS}};
  steps = script;
  calls = 0;
  os_detail::SecureRandom32With(&Scripted);
  EXPECT_EQ(calls, 1);
}

TEST(OSSecureRandom, DrawsDiffer) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 16; ++i) seen.insert(OSSecureRandom32());
  EXPECT_GT(seen.size(), 8u);  // 16 equal draws of 32 bits do not happen
}

}  // namespace
