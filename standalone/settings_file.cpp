#include "standalone/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "plugin/services/regular_file.h"

namespace zyq {

namespace {

using json = nlohmann::json;

constexpr const char* kSettingsVersion = "0.0.1";
constexpr const char* kSettingsFileName = "Standalone Settings.json";
constexpr const char* kVendorFolder = "Kestrune Audio";
// A settings file is a few hundred bytes; anything far larger is not one, and
// is not read into memory.
constexpr std::uintmax_t kMaxSettingsFileSize = 1 << 20;

// A JSON number as a 32-bit integer: integers are limited to the range,
// floating-point values are truncated and limited; non-finite values give 0.
int ToInt32(const json& value) {
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(v, lo, hi));
  }
  const double v = value.get<double>();
  if (!std::isfinite(v)) return 0;
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(v);
}

// Writes text as the file at path: into a new file beside it, which is then
// renamed over it, so that nothing at the path is ever opened for writing (a
// FIFO would block the program for good) and a reader never meets half a
// file. Only a missing or regular file is replaced (through a symbolic link
// to one, the file it names); anything else there is left alone and the
// reason is returned. A file that cannot be written is skipped silently.
std::optional<std::string> ReplaceFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    target = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    return "Standalone settings not saved: " + path.string() + " is not a regular file.";
  }
  std::string name = target.string() + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, exists ? (existing.st_mode & 07777) : 0644);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !complete || ::rename(name.c_str(), target.c_str()) != 0) {
    ::unlink(name.c_str());
  }
  return std::nullopt;
}

}  // namespace

bool SameSettings(const StandaloneSettings& a, const StandaloneSettings& b) {
  const auto inputs = [](const StandaloneSettings& settings) {
    std::map<std::string, bool> byName;
    for (const auto& input : settings.midiInputSettings) byName[input.name] = input.enabled;
    return byName;
  };
  return a.audioDevice == b.audioDevice && a.audioOutput == b.audioOutput &&
         a.outputChannelIndex == b.outputChannelIndex && a.samplingRate == b.samplingRate &&
         a.bufferSize == b.bufferSize && inputs(a) == inputs(b);
}

ParsedSettings ParseStandaloneSettings(std::string_view text) {
  ParsedSettings result;
  const auto fail = [&result](const char* what) {
    result.settings = StandaloneSettings{};
    result.loaded = false;
    result.error = std::string("Error in standalone settings : ") + what;
    return result;
  };

  json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) return fail("Parsing error.");
  // A root that is not an object has no members: no version.
  if (!root.is_object()) return fail("No version.");

  const auto member = [](const json& object, const char* key) -> const json* {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };

  const json* version = member(root, "version");
  if (version == nullptr || version->empty()) return fail("No version.");
  if (!version->is_string() || version->get_ref<const std::string&>() != kSettingsVersion)
    return fail("Wrong settings version.");

  const json* audio = member(root, "audio");
  if (audio == nullptr || audio->empty()) return fail("No audio settings.");
  // A value that is not an object holds none of the audio keys.
  if (!audio->is_object()) return fail("Wrong audio settings.");

  const json* device = member(*audio, "audio_device");
  const json* output = member(*audio, "audio_output");
  const json* rate = member(*audio, "sampling_rate");
  const json* size = member(*audio, "buffer_size");
  for (const json* value : {device, output, rate, size})
    if (value == nullptr || value->is_null()) return fail("Wrong audio settings.");
  if (!device->is_string() || !output->is_string() || !rate->is_number() || !size->is_number())
    return fail("Wrong audio setting value.");

  StandaloneSettings& s = result.settings;
  s.audioDevice = device->get<std::string>();
  s.audioOutput = output->get<std::string>();
  s.samplingRate = rate->get<double>();
  if (!std::isfinite(s.samplingRate)) s.samplingRate = 0.0;
  s.bufferSize = ToInt32(*size);
  const json* index = member(*audio, "output_channel_index");
  s.outputChannelIndex = index != nullptr && index->is_number() ? ToInt32(*index) : 0;
  if (s.outputChannelIndex == -1) s.outputChannelIndex = 0;

  const json* midi = member(root, "midi");
  if (midi == nullptr || midi->is_null()) return fail("No midi settings.");

  result.loaded = true;
  if (!midi->is_object()) {
    result.error = "Error in standalone settings : Wrong midi settings.";
    return result;
  }
  for (const auto& [name, value] : midi->items()) {
    if (!value.is_boolean()) {
      result.error = "Error in standalone settings : Wrong midi settings.";
      break;
    }
    s.midiInputSettings.push_back({name, value.get<bool>()});
  }
  return result;
}

std::string applicationNameFromExecutable() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.stem().string();
}

std::filesystem::path settingsDirectory() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    config = ".config";
  }
  return std::filesystem::absolute(config) / kVendorFolder / applicationNameFromExecutable();
}

std::filesystem::path StandaloneSettingsFile() {
  return settingsDirectory() / "Settings" / kSettingsFileName;
}

StandaloneSettings ReadStandaloneSettings(const std::filesystem::path& file, bool& loaded) {
  loaded = false;
  // Only a regular file is opened: a FIFO or a device at the path is passed
  // by, never opened nor waited on.
  const platform::OpenedFile opened = platform::OpenRegularFile(file.string());
  if (opened.refusal != platform::OpenedFile::Refusal::kNone) return {};
  std::string text;
  bool readable = true;
  if (opened.size > kMaxSettingsFileSize) {
    std::fprintf(stderr, "Error in standalone settings : File too large.\n");
    readable = false;
  }
  // Reading stops past the limit: a file that grew meanwhile is not read whole.
  char buffer[4096];
  while (readable && text.size() <= kMaxSettingsFileSize) {
    const ssize_t got = ::read(opened.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      readable = got == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  if (!readable || text.size() > kMaxSettingsFileSize) return {};
  ParsedSettings parsed = ParseStandaloneSettings(text);
  if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
  loaded = parsed.loaded;
  return std::move(parsed.settings);
}

void WriteStandaloneSettings(const std::filesystem::path& file,
                             const StandaloneSettings& settings) {
  json midi = json::object();
  for (const auto& setting : settings.midiInputSettings) midi[setting.name] = setting.enabled;

  json audio = json::object();
  audio["audio_device"] = settings.audioDevice;
  audio["audio_output"] = settings.audioOutput;
  audio["sampling_rate"] = settings.samplingRate;
  audio["buffer_size"] = settings.bufferSize;
  audio["output_channel_index"] = settings.outputChannelIndex;

  json root = json::object();
  root["version"] = kSettingsVersion;
  root["audio"] = std::move(audio);
  root["midi"] = std::move(midi);

  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const std::optional<std::string> refused =
      ReplaceFile(file, root.dump(4, ' ', false, json::error_handler_t::replace) + '\n');
  if (refused) std::fprintf(stderr, "%s\n", refused->c_str());
}

}  // namespace zyq
