// Parameters of our AAX layer: a typed parameter with a taper delegate (the
// mapping between its value and the normalised 0..1 value) and a display
// delegate (its value as text).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "wrappers/aax/platform/aax_interfaces.h"

// The two directions should undo each other, since AAX_CParameter stores the real value and works
// out the normalised one from it on request.
template <class T>
class AAX_ITaperDelegate {
 public:
  // AAX_CParameter deletes its delegates through base pointers, which needs a virtual destructor
  // here and in the display delegate.
  virtual ~AAX_ITaperDelegate() = default;
  // Normalised values outside 0..1, and NaN, are limited to the range.
  virtual T NormalizedToReal(double normalizedValue) const = 0;
  virtual double RealToNormalized(T realValue) const = 0;
};

template <class T>
class AAX_IDisplayDelegate {
 public:
  virtual ~AAX_IDisplayDelegate() = default;
  virtual std::string ValueToString(T value) const = 0;
};

// A normalised value limited to 0..1; NaN counts as 0.
inline double AAX_LimitNormalized(double value) {
  // Written as a negated test because each comparison with NaN is false: a plain value <= 0.0
  // would let NaN through. So -0.2 gives 0, and 1.7 falls to the next line and gives 1.
  if (!(value > 0.0)) return 0.0;
  return value < 1.0 ? value : 1.0;
}

// With a range of -12 to 12, normalised 0.75 gives -12 + 0.75 * 24 = 6, and 6 gives (6 + 12) / 24
// = 0.75.
template <class T>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
 public:
  AAX_CLinearTaperDelegate(T minimum, T maximum) : minimum_(minimum), maximum_(maximum) {}
  T NormalizedToReal(double normalizedValue) const override {
    const double v = AAX_LimitNormalized(normalizedValue);
    return static_cast<T>(minimum_ + v * (maximum_ - minimum_));
  }
  double RealToNormalized(T realValue) const override {
    // An empty range would divide by zero; its single value counts as 0, which maps back to the
    // minimum.
    if (maximum_ == minimum_) return 0.0;
    return AAX_LimitNormalized((static_cast<double>(realValue) - minimum_) /
                               (static_cast<double>(maximum_) - minimum_));
  }

 private:
  T minimum_;
  T maximum_;
};

template <class T>
class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
 public:
  T NormalizedToReal(double normalizedValue) const override {
    // The upper half, with 0.5 itself, is on: 0.49 gives false and 0.5 gives true.
    return static_cast<T>(AAX_LimitNormalized(normalizedValue) >= 0.5);
  }
  double RealToNormalized(T realValue) const override { return realValue ? 1.0 : 0.0; }
};

template <class T>
class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T> {
 public:
  AAX_CNumberDisplayDelegate(int precision, int spaceAfter)
      : precision_(precision), spaceAfter_(spaceAfter) {}
  std::string ValueToString(T value) const override {
    char text[64];
    // The empty string padded to width spaceAfter_ adds that many blanks, as room before a unit:
    // 3.5 with precision 1 and spaceAfter 2 gives "3.5" and two blanks. Text beyond 63 characters
    // is cut.
    std::snprintf(text, sizeof text, "%.*f%*s", precision_, static_cast<double>(value), spaceAfter_,
                  "");
    return text;
  }

 private:
  int precision_;
  int spaceAfter_;
};

template <class T>
class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
 public:
  AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText)
      : falseText_(falseText), trueText_(trueText) {}
  std::string ValueToString(T value) const override { return value ? trueText_ : falseText_; }

 private:
  // Own copies, so the texts passed to the constructor need not outlive it.
  std::string falseText_;
  std::string trueText_;
};

template <class T>
class AAX_CParameter : public AAX_IParameter {
 public:
  AAX_CParameter(std::string identifier, std::string name, T defaultValue,
                 std::unique_ptr<AAX_ITaperDelegate<T>> taper,
                 std::unique_ptr<AAX_IDisplayDelegate<T>> display, bool automatable)
      : identifier_(std::move(identifier)),
        name_(std::move(name)),
        taper_(std::move(taper)),
        display_(std::move(display)),
        automatable_(automatable) {
    // Uses the members, as the constructor's own pointers have been moved from; the taper must not
    // be null. The default runs through the taper both ways, which limits it: 12 in a linear range
    // of 0 to 10 becomes normalised 1.0 and value 10.
    default_ = taper_->RealToNormalized(defaultValue);
    value_.store(taper_->NormalizedToReal(default_), std::memory_order_relaxed);
  }

  AAX_CParamID Identifier() const override { return identifier_.c_str(); }
  const char* Name() const override { return name_.c_str(); }
  bool Automatable() const override { return automatable_; }
  std::int32_t GetNumberOfSteps() const override { return steps_; }
  AAX_EParameterType GetType() const override { return type_; }
  double GetNormalizedValue() const override { return taper_->RealToNormalized(GetValue()); }
  double GetNormalizedDefaultValue() const override { return default_; }
  bool GetValueString(char* text, std::int32_t size) const override {
    if (text == nullptr || size <= 0) return false;
    const std::string value = display_->ValueToString(GetValue());
    // Leaves one byte for the terminator: size 5 keeps four characters of a longer text, and size
    // 1 gives an empty string.
    const std::size_t kept = std::min(value.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, value.data(), kept);
    text[kept] = '\0';
    return true;
  }
  void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override { automation_ = delegate; }
  void SetNormalizedValue(double normalizedValue) override {
    // Limited before posting, so the host is never sent a value outside 0..1 or NaN.
    const double value = AAX_LimitNormalized(normalizedValue);
    if (automation_ != nullptr) {
      automation_->PostSetValueRequest(Identifier(), value);
    } else {
      // With no host to answer, the edit takes the path a host update would take.
      UpdateNormalizedValue(value);
    }
  }
  void Touch() override {
    if (automation_ != nullptr) automation_->TouchParameter(Identifier());
  }
  void Release() override {
    if (automation_ != nullptr) automation_->ReleaseParameter(Identifier());
  }
  void UpdateNormalizedValue(double normalizedValue) override {
    // Relaxed order is enough because the value stands alone: no other data is published with it.
    value_.store(taper_->NormalizedToReal(normalizedValue), std::memory_order_relaxed);
  }

  void SetNumberOfSteps(std::int32_t steps) { steps_ = steps; }
  void SetType(AAX_EParameterType type) { type_ = type; }
  // Read on any thread (the render thread reads the bypass).
  T GetValue() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::string identifier_;
  std::string name_;
  std::unique_ptr<AAX_ITaperDelegate<T>> taper_;
  std::unique_ptr<AAX_IDisplayDelegate<T>> display_;
  bool automatable_;
  std::int32_t steps_ = 0;
  AAX_EParameterType type_ = AAX_eParameterType_Continuous;
  double default_ = 0.0;
  // Holds the real value, not the normalised one. std::atomic requires T to be trivially copyable,
  // so a string type cannot be used.
  std::atomic<T> value_{};
  // Borrowed, not owned: it must stay valid for as long as edits can be made, or be reset to null
  // first.
  AAX_IAutomationDelegate* automation_ = nullptr;
};
