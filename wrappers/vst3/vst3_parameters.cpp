/*
 * Carries parameter values from the host to the engine and display texts back, through the
 * engine's AEffect calls. A GenericParameter uses its ID directly as the engine's parameter index,
 * and without an engine it still stores values and formats them itself. A MidiParameter only
 * describes itself to the host.
 */
#include "wrappers/vst3/vst3_parameters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "wrappers/vst3/text_conversion.h"

namespace Steinberg::Vst {

namespace {

constexpr std::size_t kDisplayBufferSize = 2048;

ParameterInfo BaseInfo(ParamID id, int32 flags) {
  ParameterInfo info{};
  info.id = id;
  info.flags = flags;
  info.unitId = kRootUnitId;
  info.stepCount = 0;
  info.defaultNormalizedValue = 0.0;
  return info;
}

}  // namespace

GenericParameter::GenericParameter(AEffect* effect, ParamID id, std::string_view title,
                                   ParamValue defaultValue)
    : effect_(effect) {
  info = BaseInfo(id, ParameterInfo::kCanAutomate);
  // Cut to fit the 128 units of the title field.
  quorvane::vst3::Utf8ToUtf16(title, info.title, 128);
  info.defaultNormalizedValue = defaultValue;
  // Set directly instead of through setNormalized, so construction sends nothing to the engine.
  valueNormalized = defaultValue;
}

bool GenericParameter::setNormalized(ParamValue value) {
  // Must precede the clamp: comparisons with NaN are false, so NaN would pass through it. A finite
  // 1.5 becomes 1.0.
  if (!std::isfinite(value)) return false;
  value = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
  if (effect_ != nullptr) {
    effect_->setParameter(effect_, static_cast<int>(info.id), static_cast<float>(value));
  }
  return Parameter::setNormalized(value);
}

void GenericParameter::toString(ParamValue value, String128 text) const {
  if (effect_ != nullptr) {
    char display[kDisplayBufferSize] = {};
    effect_->dispatcher(effect_, effGetParamDisplay, static_cast<int>(info.id), 0, display, 0.0f);
    // Keeps strlen inside the buffer even if the engine filled it completely.
    display[kDisplayBufferSize - 1] = '\0';
    if (display[0] != '\0') {
      quorvane::vst3::Utf8ToUtf16(std::string_view(display, std::strlen(display)), text, 128);
      return;
    }
  }
  char number[64];
  // NaN and infinities therefore read "0.00".
  if (!std::isfinite(value)) value = 0.0;
  std::snprintf(number, sizeof number, "%.2f", static_cast<double>(static_cast<float>(value)));
  quorvane::vst3::Utf8ToUtf16(number, text, 128);
}

bool GenericParameter::fromString(const TChar*, ParamValue&) const {
  return false;
}

MidiParameter::MidiParameter(AEffect* effect, ParamID id, int32 controller)
    : effect_(effect), controller_(controller) {
  info = BaseInfo(id, ParameterInfo::kIsReadOnly);
  quorvane::vst3::Utf8ToUtf16("Internal MIDI", info.title, 128);
}

}  // namespace Steinberg::Vst
