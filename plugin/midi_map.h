// MIDI links: an incoming control change, channel pressure or pitch bend sets
// an engine parameter through a table of 128 values, one per MIDI data value.
//
// The script side changes the map (one thread at a time: the caller holds the
// Lua lock) while the audio thread walks it without any lock:
// - a link is fully built, values included, before it is put at the head of
//   its bucket;
// - a value table is never changed once published: a new Add builds the 128
//   values aside and swaps the link's table pointer in one step, so a walker
//   sees the old table or the new one, never a mix;
// - removal only marks a link; Compact unlinks marked links and retires them
//   with every replaced table. Retired memory is freed only when no walk is
//   in progress that could have started before it was unlinked (walks count
//   themselves in and out with one atomic each; the audio thread never
//   waits), else at a later Compact, ReleaseRetired or the map's end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The values of one link, one per MIDI data value 0-127. Never changed once
// a link holds it.
struct MidiValueTable {
  std::array<float, 128> values{};
  MidiValueTable* nextRetired = nullptr;
};

struct MidiLink {
  static constexpr std::int32_t kChannelPressure = 128;
  static constexpr std::int32_t kPitchBend = 129;
  static constexpr std::int32_t kControlCount = 130;
  static constexpr std::int32_t kDefaultChannel = 16;  // any channel

  // Control id for an event: the controller number of a control change (0xB0),
  // 128 for channel pressure (0xD0), 129 for pitch bend (0xE0); -1 otherwise.
  static std::int32_t ControlIdOf(std::uint8_t status, std::uint8_t data1);

  // Whether the event selects a value of this link that differs from
  // current; the value goes to newValue. A removed link never matches.
  bool Match(float current, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
             float& newValue) const;

  std::int32_t control = 0;    // 0-129
  std::int32_t channel = 0;    // 0-15, or 16 for any channel
  std::int32_t parameter = 0;  // 1-based engine parameter number
  std::atomic<MidiValueTable*> values{nullptr};
  std::atomic<MidiLink*> next{nullptr};
  std::atomic<bool> removed{false};
  MidiLink* nextRetired = nullptr;
};

class MidiMap {
 public:
  MidiMap() = default;
  // Frees every link; no walk may run any more.
  ~MidiMap();
  MidiMap(const MidiMap&) = delete;
  MidiMap& operator=(const MidiMap&) = delete;

  // --- script side (serialised by the caller) ---

  // Creates the link of (control, channel, parameter) or gives the existing
  // one (removed or not) the new values and revives it. Callers pass checked
  // arguments and a complete table. False when memory ran out; the map is
  // then unchanged.
  bool Add(std::int32_t control, std::int32_t channel, std::int32_t parameter,
           const std::array<float, 128>& values);
  void RemoveAll();
  // Marks the first link of that control, channel and parameter that is not
  // yet removed.
  void Remove(std::int32_t control, std::int32_t channel, std::int32_t parameter);
  void RemoveByParameter(std::int32_t parameter);
  // Unlinks every removed link and frees what no walk can reach any more.
  void Compact();
  // Frees retired links and tables when no walk is in progress. Safe at any
  // time on the script side; frees everything while processing is suspended.
  void ReleaseRetired();

  void SetEnabled(bool flag) { enabled_.store(flag); }
  bool IsEnabled() const { return enabled_.load(); }

  // Number of links in the buckets (removed ones included) and of retired
  // items still waiting to be freed.
  std::int32_t LinkCount() const;
  std::int32_t RetiredCount() const;

  // --- audio side ---

  // Applies one event when the map is enabled: for every link in the bucket
  // of the event's control id whose parameter p lies in 1..parameterCount
  // and that yields a value other than current(p - 1), calls
  // set(p - 1, value). No allocation, no lock.
  template <typename Current, typename Set>
  void Apply(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
             std::uint64_t parameterCount, Current&& current, Set&& set) const;

 private:
  class Walk {
   public:
    explicit Walk(const MidiMap& map) : walkers_(map.walkers_) { walkers_.fetch_add(1); }
    ~Walk() { walkers_.fetch_sub(1); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    std::atomic<std::int32_t>& walkers_;
  };

  MidiLink* Find(std::int32_t control, std::int32_t channel, std::int32_t parameter) const;
  void Retire(MidiLink* link);
  void Retire(MidiValueTable* table);
  void FreeRetired();

  std::array<std::atomic<MidiLink*>, MidiLink::kControlCount> buckets_{};
  std::atomic<bool> enabled_{true};
  mutable std::atomic<std::int32_t> walkers_{0};
  MidiLink* retiredLinks_ = nullptr;
  MidiValueTable* retiredTables_ = nullptr;
};

template <typename Current, typename Set>
void MidiMap::Apply(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                    std::uint64_t parameterCount, Current&& current, Set&& set) const {
  if (!enabled_.load()) return;
  const std::int32_t id = MidiLink::ControlIdOf(status, data1);
  if (id < 0) return;
  Walk walk(*this);
  for (const MidiLink* link = buckets_[id].load(); link != nullptr; link = link->next.load()) {
    if (link->parameter < 1 || static_cast<std::uint64_t>(link->parameter) > parameterCount) {
      continue;
    }
    const std::uint64_t index = static_cast<std::uint64_t>(link->parameter - 1);
    float value = 0.0f;
    if (link->Match(current(index), status, data1, data2, value)) set(index, value);
  }
}
