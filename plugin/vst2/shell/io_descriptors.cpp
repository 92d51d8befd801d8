/*
 * Lists the stereo pairs first and the mono buses after them, numbering channels from 1 straight
 * through both.
 */
#include <string>

#include "plugin/vst2/shell/product_definition.h"

std::vector<IoDescriptor> makeIoDescriptors(const std::string& base, std::uint32_t stereoPairs,
                                            std::uint32_t monoBuses) {
  std::vector<IoDescriptor> buses;
  if (stereoPairs >= 1) buses.push_back({base, 2});
  // The counter is 64 bits wide, so the loop still ends and 2 * n cannot wrap at the largest
  // 32-bit count.
  for (std::uint64_t n = 2; n <= stereoPairs; ++n) {
    buses.push_back({base + " " + std::to_string(2 * n - 1) + "/" + std::to_string(2 * n), 2});
  }
  for (std::uint64_t i = 1; i <= monoBuses; ++i) {
    buses.push_back({base + " " + std::to_string(2 * std::uint64_t{stereoPairs} + i), 1});
  }
  return buses;
}
