// The VST3 parameters of the plug-in: one per engine parameter, one per MIDI
// controller of each channel (control changes, channel aftertouch and pitch
// bend reach the engine as MIDI), and the program change parameter.
//
// IDs, with n engine parameters: 0 .. n-1 engine parameters; n + channel *
// 130 + controller for channels 0..15 and controllers 0..129 (128 is channel
// aftertouch, 129 pitch bend); n + 2080 program change.
#pragma once

#include <string_view>

#include "plugin/vst2/vst2_abi.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace Steinberg::Vst {

inline constexpr int32 kMidiChannels = 16;
inline constexpr int32 kControllersPerChannel = 130;
inline constexpr int32 kAftertouchController = 128;
inline constexpr int32 kPitchBendController = 129;
inline constexpr int32 kProgramChangeOffset = kMidiChannels * kControllersPerChannel;

// Mirrors one engine parameter; its value goes to the engine when set.
class GenericParameter : public Parameter {
 public:
  // The title is cut to 127 UTF-16 units; default is the engine's value.
  GenericParameter(AEffect* effect, ParamID id, std::string_view title, ParamValue defaultValue);

  bool setNormalized(ParamValue value) override;
  // The engine's display text, whatever value is asked about; "%.2f" of the
  // value when the engine has none.
  void toString(ParamValue value, String128 text) const override;
  // Text is never parsed.
  bool fromString(const TChar* text, ParamValue& value) const override;

  OBJ_METHODS(GenericParameter, Parameter)

 private:
  AEffect* effect_;
};

// One MIDI controller of one channel, read-only for the host's parameter
// view; hosts map MIDI controllers onto it (IMidiMapping).
class MidiParameter : public Parameter {
 public:
  MidiParameter(AEffect* effect, ParamID id, int32 controller);

  OBJ_METHODS(MidiParameter, Parameter)

 private:
  AEffect* effect_;
  int32 controller_;
};

}  // namespace Steinberg::Vst
