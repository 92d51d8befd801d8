// What the on-screen keyboard tests look for, whatever the picture's or the
// recording's form: a point on the keyboard's first white key in a picture
// of the editor, and the frequency of the tone a held key plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace keyboardtest {

// A point on the first (leftmost) white key of the on-screen keyboard at the
// foot of a width x height picture (rgbAt(x, y) gives 0x..RRGGBB): near the
// foot of the lowest row that is mostly key white, below the black keys;
// nullopt when no keys show.
template <typename RgbAt>
std::optional<std::pair<int, int>> FirstWhiteKey(int width, int height, RgbAt rgbAt) {
  const auto white = [&](int x, int y) {
    const std::uint32_t p = rgbAt(x, y);
    return ((p >> 16) & 0xFF) >= 0xE0 && ((p >> 8) & 0xFF) >= 0xE0 && (p & 0xFF) >= 0xE0;
  };
  for (int y = height - 1; y > height - 220 && y > 40; --y) {
    int count = 0, left = -1;
    for (int x = 0; x < width; ++x) {
      if (!white(x, y)) continue;
      ++count;
      if (left < 0) left = x;
    }
    if (count >= 100) return std::make_pair(left + 5, y - 6);
  }
  return std::nullopt;
}

// Frequency in Hz of the tone in samples [from, to) at the given rate
// (sampleAt(i) gives sample i): rising crossings of a tenth of its peak,
// each counted once; 0 when there is no tone.
template <typename SampleAt>
double ToneFrequency(std::size_t from, std::size_t to, double rate, SampleAt sampleAt) {
  double peak = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = sampleAt(i);
    peak = s > peak ? s : (-s > peak ? -s : peak);
  }
  const double threshold = 0.1 * peak;
  int rising = 0;
  bool below = false;
  std::size_t first = 0, last = 0;
  for (std::size_t i = from; i < to && threshold > 0.0; ++i) {
    const double s = sampleAt(i);
    if (s < -threshold) below = true;
    if (below && s > threshold) {
      below = false;
      if (rising++ == 0) first = i;
      last = i;
    }
  }
  return rising < 2 ? 0.0 : (rising - 1) * rate / static_cast<double>(last - first);
}

}  // namespace keyboardtest
