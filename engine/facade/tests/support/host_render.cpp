/*
 * Fills a stereo recording slice by slice, with one event cursor running on across slices so that
 * an event is inserted once.
 */
#include "engine/facade/tests/support/host_render.h"

#include <algorithm>

#include "plugin/services/midi_event_list.h"

namespace QuorvaneTest {

StereoAudio RenderWithMidi(Quorvane::Synth& synth, uint64_t frames,
                           const std::vector<TimedMidi>& events, uint64_t sliceFrames) {
  StereoAudio audio{std::vector<float>(frames), std::vector<float>(frames)};
  MidiEventList midi;
  size_t next = 0;
  for (uint64_t start = 0; start < frames; start += sliceFrames) {
    // 1000 frames in slices of 512 give 512 and then 488.
    const uint64_t n = std::min(sliceFrames, frames - start);
    midi.Clear();
    for (; next < events.size() && events[next].frame < start + n; ++next) {
      const TimedMidi& event = events[next];
      // MIDI offsets count from the slice: frame 600 in the slice at 512 becomes 88.
      midi.Insert(static_cast<uint32_t>(event.frame - std::min(event.frame, start)), event.status,
                  event.data1, event.data2, 0, 0.0f);
    }
    float* outputs[2] = {audio.left.data() + start, audio.right.data() + start};
    synth.Process(&midi, nullptr, nullptr, outputs, n, 0, 2, nullptr);
  }
  return audio;
}

}  // namespace QuorvaneTest
