// The standalone program's settings file "Standalone Settings.json": its
// format (version "0.0.1", the audio device settings and the MIDI inputs by
// name), where it lives, and reading and writing it. Bad input gives the
// defaults and an error line, never an exception.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zyq {

struct MidiInputSetting {
  std::string name;  // UTF-8
  bool enabled = false;

  bool operator==(const MidiInputSetting&) const = default;
};

// What the settings file holds; the defaults stand for "no saved settings".
struct StandaloneSettings {
  std::string audioDevice;
  std::string audioOutput;
  int outputChannelIndex = 0;
  double samplingRate = 0.0;
  int bufferSize = 0;
  std::vector<MidiInputSetting> midiInputSettings;
};

// The result of reading a settings file's text: the values, whether they are
// taken as loaded, and the error line printed for it (empty when none).
struct ParsedSettings {
  StandaloneSettings settings;
  bool loaded = false;
  std::string error;
};

// Whether two settings write the same file: the same audio values and the same
// MIDI inputs by name, in any order (a later entry of a name winning).
bool SameSettings(const StandaloneSettings& a, const StandaloneSettings& b);

// Reads the text of a settings file. Never throws; bad input gives the
// defaults (or what was read before a bad MIDI member) and an error line.
ParsedSettings ParseStandaloneSettings(std::string_view text);

// The file name of the running executable without its extension.
std::string applicationNameFromExecutable();
// <config folder>/Kestrune Audio/<application name>; the config folder is
// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path settingsDirectory();
// <settingsDirectory>/Settings/Standalone Settings.json
std::filesystem::path StandaloneSettingsFile();

// Reads a settings file. No file, one that cannot be read, or anything but a
// regular file (a FIFO or a device is passed by, never opened) gives the
// defaults; a file over 1 MiB is not read and its error line is printed, as
// is the error line of a bad text (standard error). loaded tells whether the
// settings are taken as loaded.
StandaloneSettings ReadStandaloneSettings(const std::filesystem::path& file, bool& loaded);

// Writes settings to file (its folders made first), as JSON with four-space
// indents; MIDI inputs by name, a later entry of a name winning. Text that is
// not UTF-8 is replaced. The text goes into a new file renamed over the old
// one; anything at the path other than a regular file is left alone with a
// line on standard error. A file that cannot be written is skipped silently.
void WriteStandaloneSettings(const std::filesystem::path& file, const StandaloneSettings& settings);

}  // namespace zyq
