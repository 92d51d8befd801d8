#pragma once
// The host's view of the plug-in parameters: for each host parameter the
// normalised value (0..1) that the host reads and writes, and the description
// that scripts give it (name, range, skew, steps, formatter, automation flag).
// Controllers (multi_parameter_controller.h) translate between these
// normalised values and the plain values of scripts, panels and the engine.
//
// Threads: descriptions are written by scripts and read whole by the host's
// UI thread under a lock of the storage; the numbers that controllers map
// with, and the normalised values, are read without a lock (the audio thread
// reads them) as whole atomic 32-bit words. A record's version is written
// last, so a reader that sees a new version sees the description that goes
// with it, and a reader that sees an old one looks again on its next read.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/formatter_registry.h"
#include "plugin/vst_host_callback.h"

// The description of one host parameter.
struct ParameterInfo {
  ParameterInfo();

  std::string name;
  float min = 0.0f;  // plain value at normalised 0
  float max = 0.0f;  // plain value at normalised 1 (stepped parameters)
  float mid = 0.5f;  // plain value at normalised 0.5
  float range = 1.0f;
  float skewed = 0.0f;  // 1.0 for a skewed mapping
  float skewK = 0.0f;
  float expSkewK = 0.0f;
  float expm1SkewK = 0.0f;
  float invSkewK = 0.0f;
  bool reserved = false;
  // The range as last set: for display texts and change detection.
  float displayMin = 0.0f;
  float displayMax = 1.0f;
  float displayMid = 0.5f;
  zyq::FormatterEntry::FormatFunction format;
  zyq::FormatterEntry::ParseFunction parse;
  // The plain value is multiplied by it before it is formatted.
  double formatterFactor = 1.0;
  // Names of the values of a stepped parameter, first value first.
  std::vector<std::string> formatterIndex;
  bool stepped = false;
  // Begin and end of edits reach the host only for such parameters.
  bool canAutomate = false;
  // Raised on every effective change of the description.
  uint64_t version = 0;
};

// What a controller needs of a description to map values, read as one set.
struct ParameterMapping {
  float min = 0.0f;
  float max = 0.0f;
  float range = 1.0f;
  float skewed = 0.0f;
  float skewK = 0.0f;
  float expm1SkewK = 0.0f;
  float invSkewK = 0.0f;
  bool stepped = false;
  bool canAutomate = false;
  uint64_t version = 0;
};

// A normalised value as the parameter side keeps it: within 0..1, and 0 for
// a value that is not a number.
float LimitNormalized(float value);
// Plain value of normalised v: linear, skewed or in whole steps. v is taken
// within 0..1; a description that maps to no finite value (max equal to min
// while skewed, mid outside the range) gives min, or 0.
float PlainFromNormalized(const ParameterMapping& mapping, float v);
// Normalised value of plain p, not limited to 0..1 (may be non-finite for a
// degenerate description).
float NormalizedFromPlain(const ParameterMapping& mapping, float p);

class MultiParameterStorage {
 public:
  static constexpr int64_t kMaxNameLength = 64;
  // The one host vendor that shows only short parameter names.
  static constexpr int64_t kShortNameHostMaxNameLength = 8;
  static constexpr int64_t kMaxValueLength = 8;

  MultiParameterStorage() = default;
  MultiParameterStorage(const MultiParameterStorage&) = delete;
  MultiParameterStorage& operator=(const MultiParameterStorage&) = delete;
  virtual ~MultiParameterStorage();

  // Resizes the descriptions (new ones fresh). Done once, before any
  // controller is made over the storage.
  virtual void SetParameterCount(uint64_t count);
  // Normalised value; 0.0 for an index out of range.
  virtual float GetValue(uint64_t index) = 0;
  // Ignored for an index out of range. An implementation calls NoteChange
  // after it stores the value.
  virtual void SetValue(uint64_t index, float value) = 0;
  // SetValue, then the host is told of the change as automation.
  virtual void SetValueAndAutomate(uint64_t index, float value) = 0;
  virtual void BeginEdit(uint64_t index) = 0;
  virtual void EndEdit(uint64_t index) = 0;
  // Asks the host to reload names and display texts.
  virtual void UpdateDisplay() = 0;

  // Describes one parameter. A call that changes neither the name, the
  // range, mid nor the two flags changes nothing at all (formatter, factor
  // and value names included). An unknown formatter name falls back to the
  // registry's default entry.
  void SetParameterInfo(uint64_t index, const std::string& name, float min, float max, float mid,
                        bool stepped, bool canAutomate, const char* formatterName,
                        float formatterFactor, std::vector<std::string> valueNames);

  uint64_t GetParameterCount() const;
  // The numbers a controller maps with; false (and a fresh mapping) for an
  // index out of range. Lock-free.
  bool LoadMapping(uint64_t index, ParameterMapping& mapping) const;
  // Lock-free; 0 out of range.
  uint64_t GetVersion(uint64_t index) const;
  // Raised after every stored value and every description change, so that a
  // reader that sees the same count again knows nothing moved. Lock-free; a
  // reader that sees a new count sees the values stored before it.
  uint64_t ChangeCount() const { return changeCount_.load(std::memory_order_acquire); }
  void NoteChange() { changeCount_.fetch_add(1, std::memory_order_release); }
  // A copy of a whole description (a fresh one out of range).
  ParameterInfo CopyParameterInfo(uint64_t index) const;
  // The host's display text of a parameter's current value: the value name
  // of a stepped parameter that has names, else its formatter's text of the
  // plain value times the factor; "N/A" for an index without description.
  void FormatParameterDisplay(uint64_t index, char* text, uint64_t size);

  int64_t MaxNameLength() const { return maxNameLength_; }
  int64_t MaxValueLength() const { return maxValueLength_; }

 protected:
  void SetMaxNameLength(int64_t length) { maxNameLength_ = length; }

 private:
  std::vector<ParameterInfo> infos_;
  int64_t maxNameLength_ = kMaxNameLength;
  int64_t maxValueLength_ = kMaxValueLength;
  // Guards the descriptions against a reader of their texts and functions
  // while a script writes them. Never taken on the audio thread.
  mutable std::mutex descriptionLock_;
  std::atomic<uint64_t> changeCount_{0};
};

// The storage of the VST2 plug-in: the host is told through the plug-in's
// host callback.
class MultiParameterStorageVST final : public MultiParameterStorage {
 public:
  // Asks the host for its vendor string: the host "MAGIX" gets names of at
  // most 8 characters.
  explicit MultiParameterStorageVST(VstHostCallbackInterface* effect);

  void SetParameterCount(uint64_t count) override;
  float GetValue(uint64_t index) override;
  // The value is kept within 0..1 (LimitNormalized).
  void SetValue(uint64_t index, float value) override;
  void SetValueAndAutomate(uint64_t index, float value) override;
  void BeginEdit(uint64_t index) override;
  void EndEdit(uint64_t index) override;
  void UpdateDisplay() override;

 private:
  // An index the host can be told of (the host's indices are 32-bit).
  bool IsHostIndex(uint64_t index) const;

  VstHostCallbackInterface* effect_;
  std::vector<float> values_;
};
