// The standalone program end to end: a JACK server on its dummy driver, a
// settings file that selects JACK, the program under the test's X display
// with a note sent to its MIDI input, its output ports listed by jack_lsp
// (its JACK client and its window named "Quorvane RK-3")
// and recorded by jack_rec, SIGINT ending it with the settings rewritten; and
// the real program without a settings file, ended by SIGINT while its set-up
// dialog is open; a FIFO as the settings file, left alone at a quit by
// SIGTERM; a patch opened by mouse that survives SIGKILL through the
// autosave, a garbage autosave file moved aside and reported, a hostile data
// folder and a second copy on the same data folder.
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/facade/tests/support/voice_patch.h"
#include "gui/testing/gui_test_support.h"
#include "standalone/tests/e2e/support/x_windows.h"
#include "tests/support/keyboard_tone.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Under AddressSanitizer the programs run without the leak check: the
// system's audio libraries (ALSA's configuration, the JACK client library),
// loaded and unloaded at run time, leave allocations at exit that cannot be
// attributed. The host component's own code is leak-checked in-process by
// the set-up dialog and engine tests.
void WithoutLeakCheck() {
  if (const char* options = std::getenv("ASAN_OPTIONS")) {
    const std::string value = std::string(options) + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", value.c_str(), 1);
  }
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exit status, or -1 when the process did not end in time (then it is killed).
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Kills a started process that the test leaves on a failure, so that it
// never outlives the test (nor holds its JACK server).
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  pid_t pid_;
};

// Waits, for at most the timeout, until done() holds; returns whether it did.
// The waits for what the program does allow a minute: each ends as soon as
// it holds, and a sanitizer build on two busy cores may take seconds.
bool WaitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A JACK client asked while its server is still starting can hang for good:
// each command is ended after its timeout (and killed a second later), and a
// caller that waits for an answer asks again.
std::string Output(const std::string& command, std::chrono::milliseconds timeout = 10s) {
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.3f", static_cast<double>(timeout.count()) / 1000.0);
  std::string out;
  if (FILE* pipe = popen(
          ("timeout -k 1 " + std::string(seconds) + " " + command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Peak (0 to 1) of a 16-bit PCM WAV file between two times in seconds, -1
// when it is not such a file.
double WavPeak(const std::filesystem::path& path, double from, double to) {
  const std::string data = ReadFile(path);
  if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0) return -1.0;
  std::size_t pos = 12;
  while (pos + 8 <= data.size()) {
    const std::string id = data.substr(pos, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, data.data() + pos + 4, 4);
    if (id == "data") {
      std::uint16_t channels = 0;
      std::uint32_t rate = 0;
      std::memcpy(&channels, data.data() + 22, 2);
      std::memcpy(&rate, data.data() + 24, 4);
      const auto frameBytes = static_cast<std::size_t>(channels) * 2;
      const std::size_t begin = pos + 8 + static_cast<std::size_t>(from * rate) * frameBytes;
      const std::size_t end = std::min<std::size_t>(
          pos + 8 + size, pos + 8 + static_cast<std::size_t>(to * rate) * frameBytes);
      double peak = 0.0;
      for (std::size_t i = begin; i + 1 < data.size() && i < end; i += 2) {
        std::int16_t s = 0;
        std::memcpy(&s, data.data() + i, 2);
        peak = std::max(peak, std::abs(static_cast<double>(s)) / 32768.0);
      }
      return peak;
    }
    pos += 8 + size;
  }
  return -1.0;
}

// Frequency in Hz of the tone of a 16-bit PCM WAV file's first channel
// between two times in seconds; 0 when there is none.
double WavFrequency(const std::filesystem::path& path, double from, double to) {
  const std::string data = ReadFile(path);
  std::size_t pos = 12;
  while (data.size() >= 44 && pos + 8 <= data.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, data.data() + pos + 4, 4);
    if (data.compare(pos, 4, "data") != 0) {
      pos += 8 + size;
      continue;
    }
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::memcpy(&channels, data.data() + 22, 2);
    std::memcpy(&rate, data.data() + 24, 4);
    const auto frameBytes = static_cast<std::size_t>(channels) * 2;
    const std::size_t frames = std::min<std::size_t>(size, data.size() - pos - 8) / frameBytes;
    return keyboardtest::ToneFrequency(
        std::min<std::size_t>(frames, static_cast<std::size_t>(from * rate)),
        std::min<std::size_t>(frames, static_cast<std::size_t>(to * rate)), rate,
        [&](std::size_t frame) {
          std::int16_t sample = 0;
          std::memcpy(&sample, data.data() + pos + 8 + frame * frameBytes, 2);
          return sample / 32768.0;
        });
  }
  return 0.0;
}

// A window's picture (0xAARRGGBB rows) saved as a screenshot.
void SaveShot(const std::string& name, int width, int height,
              const std::vector<std::uint32_t>& px) {
  juce::Image shot(juce::Image::ARGB, width, height, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      shot.setPixelAt(x, y, juce::Colour(px[static_cast<std::size_t>(y * width + x)]));
  quorvane::guitest::SaveScreenshot(shot, name);
}

// The first window with the given title saved as a screenshot; false when
// none shows.
bool ShootWindow(const std::string& title, const std::string& name) {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  if (!quorvane::e2e::GrabWindow(title, width, height, px)) return false;
  SaveShot(name, width, height, px);
  return true;
}

// How long a JACK server gets to answer once jackd starts. On the dummy
// driver it answers within a second, even while every other test program
// starts; a jackd that has not answered in 10 s hangs (as each one does once
// a jackd killed while it started has left the machine's JACK metadata
// database broken).
constexpr std::chrono::milliseconds kJackPatience = 10s;
// The longest a jack_lsp asked meanwhile may take.
constexpr std::chrono::milliseconds kJackListPatience = 3s;

// The test's own JACK server: jackd on its dummy driver under a name of this
// process, its output in jackd.log of the folder. The tests cannot run
// without one: when it does not answer within the patience, jackd is ended
// and failure() says so with jackd's log. jackd never outlives the object.
class JackServer {
 public:
  explicit JackServer(const std::filesystem::path& folder, bool start = true,
                      std::chrono::milliseconds patience = kJackPatience)
      : folder_(folder), name_("quorvane-e2e-" + std::to_string(getpid())), patience_(patience) {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    if (start) Start();
  }
  ~JackServer() { Stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // Starts jackd and waits until its server lists its ports.
  void Start() {
    pid_ = Spawn({"jackd", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"}, log().string());
    running_ = pid_ > 0;
    failure_ = WaitForAnswer();
    if (!failure_.empty()) {
      Stop();  // first: jackd writes what it holds back as it ends
      failure_ += "; the test cannot run without a JACK server. jackd's log (" + log().string() +
                  "):\n" + ReadFile(log());
    }
  }
  // True once the server has answered.
  bool answered() const { return pid_ > 0 && failure_.empty(); }
  // Why there is no server, with jackd's log; empty once it has answered.
  const std::string& failure() const { return failure_; }
  // The process started as jackd.
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path log() const { return folder_ / "jackd.log"; }

  // Empty once jack_lsp lists the server's ports; else what went wrong.
  std::string WaitForAnswer() {
    if (pid_ <= 0) return "jackd could not be started";
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        running_ = false;
        return "jackd ended (" +
               (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               ") before its server answered";
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) {
        std::ostringstream text;
        text << "no JACK server answered within " << patience_.count() / 1000.0
             << " s of starting jackd";
        return text.str();
      }
      if (Output("jack_lsp", std::min(left, kJackListPatience)).find("system:") !=
          std::string::npos) {
        return "";
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // Ends jackd: SIGTERM (after SIGCONT: a test may have stopped it), SIGKILL
  // when it is still there 5 s later.
  void Stop() {
    if (!running_) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    WaitFor(pid_, 5000ms);
    running_ = false;
  }

  std::filesystem::path folder_;
  std::string name_;
  std::chrono::milliseconds patience_;
  pid_t pid_ = -1;
  bool running_ = false;  // pid_ is a child not yet waited for
  std::string failure_ = "jackd is not started";
};

// The test program's line once its audio device plays with no device call
// pending. The program's device scan opens and closes a JACK client, and a
// client closing while another comes or goes can hang in the client library:
// the tests list ports (a client of their own) only after this line.
bool ProgramPlays(const std::string& log) {
  return log.find("e2e: the audio device plays\n") != std::string::npos;
}

// The program's own JACK ports (two once it plays), as jack_lsp lists them.
std::vector<std::string> ProgramPorts() {
  std::vector<std::string> ports;
  std::istringstream lines(Output("jack_lsp"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("system:", 0) != 0 && !line.empty()) ports.push_back(line);
  return ports;
}

// Records the program's two ports into wav for the given seconds while
// during() runs (it starts once the recording writes audio), once the
// program's log says it plays; false, with the reason in the log, when the
// recording does not run.
bool Record(const std::filesystem::path& wav, int seconds, const std::filesystem::path& programLog,
            const std::function<void()>& during) {
  if (!WaitUntil(60s, [&] { return ProgramPlays(ReadFile(programLog)); })) return false;
  const std::vector<std::string> ports = ProgramPorts();
  if (ports.size() != 2) return false;
  const std::filesystem::path log = wav.string() + ".log";
  const pid_t rec = Spawn({"jack_rec", "-f", wav.string(), "-d", std::to_string(seconds), "-b",
                           "16", ports[0], ports[1]},
                          log.string());
  if (rec <= 0) return false;
  ChildGuard guard(rec);
  if (!WaitUntil(60s, [&] {
        std::error_code error;
        return std::filesystem::file_size(wav, error) > 4096 && !error;
      }))
    return false;
  during();
  return WaitFor(rec, std::chrono::seconds(seconds + 15)) == 0;
}

using QuorvaneTest::kVoicePatch;

// The title of the window that says the audio device did not open.
constexpr const char* kNoticeTitle = "Audio Device";

// Puts a folder first on PATH while it lives.
class PathFirst {
 public:
  explicit PathFirst(const std::filesystem::path& folder) {
    const char* path = std::getenv("PATH");
    old_ = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
  }
  ~PathFirst() { setenv("PATH", old_.c_str(), 1); }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string old_;
};

// The wait for the test's JACK server, with stand-ins for jackd and jack_lsp
// on PATH: a jackd that hangs while it starts (its clients hang too) and one
// that ends at once make the test fail within the patience, with jackd's own
// words, instead of waiting for the test's time-out; a server that answers is
// taken. jackd is ended in every case.
TEST(StandaloneJackServer, FailsWithinItsPatienceWithJackdsLogWhenNoServerAnswers) {
  struct Case {
    const char* name;
    const char* jackd;     // the stand-in's script
    const char* jackLsp;   // the stand-in's script
    const char* failure;   // what the failure begins with; empty: the server answers
    const char* jackdLog;  // what jackd printed, found in the failure
  };
  const Case cases[] = {
      {"hangs",
       "echo 'jackdmp 1.9.21'\n"
       "echo 'BDB0002 __fop_file_setup: Retry limit (100) exceeded' >&2\n"
       "exec sleep 600",
       "exec sleep 600", "no JACK server answered within 2 s of starting jackd",
       "BDB0002 __fop_file_setup: Retry limit (100) exceeded"},
      {"ends", "echo 'cannot create the server socket' >&2\nexit 3", "exit 1",
       "jackd ended (exit status 3) before its server answered", "cannot create the server socket"},
      {"answers", "exec sleep 600", "echo system:playback_1", "", ""},
  };
  constexpr auto kPatience = 2s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = quorvane::guitest::TestFolder(std::string("standalone_jack_") + c.name);
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    for (const auto& [name, script] : {std::pair{"jackd", c.jackd}, {"jack_lsp", c.jackLsp}}) {
      std::ofstream(bin / name) << "#!/bin/sh\n" << script << "\n";
      std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const PathFirst path(bin);
    const auto start = std::chrono::steady_clock::now();
    pid_t jackd = -1;
    {
      JackServer jack(folder, true, kPatience);
      jackd = jack.pid();
      ASSERT_GT(jackd, 0);
      if (*c.failure == '\0') {
        EXPECT_TRUE(jack.answered()) << jack.failure();
      } else {
        EXPECT_FALSE(jack.answered());
        EXPECT_EQ(jack.failure().rfind(c.failure, 0), 0u) << jack.failure();
        EXPECT_NE(jack.failure().find("the test cannot run without a JACK server"),
                  std::string::npos)
            << jack.failure();
        EXPECT_NE(jack.failure().find(c.jackdLog), std::string::npos) << jack.failure();
      }
    }
    // The wait is bounded: the patience, a jack_lsp's second of grace and
    // jackd's end, far below a test's time-out (the unbounded wait took up to
    // 200 times 10 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience + 10s);
    // jackd is gone, not only told to go.
    if (kill(jackd, 0) == 0) {
      ADD_FAILURE() << "jackd still runs";
      kill(jackd, SIGKILL);
      waitpid(jackd, nullptr, 0);
    } else {
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

TEST(StandaloneProgram, PlaysANoteOnJackAndSavesItsSettingsOnSigint) {
  const auto folder = quorvane::guitest::TestFolder("standalone_e2e");
  JackServer jack(folder);
  ASSERT_TRUE(jack.answered()) << jack.failure();

  const auto config = folder / "config";
  const auto settings = config / "Kestrune Audio" / "quorvane_standalone_e2e" / "Settings" /
                        "Standalone Settings.json";
  std::filesystem::create_directories(settings.parent_path());
  const std::string written =
      R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system", )"
      R"("sampling_rate": 48000, "buffer_size": 256, "output_channel_index": 0}, )"
      R"("midi": {"Test MIDI Input": true}})";
  std::ofstream(settings, std::ios::binary) << written;
  const auto fifo = folder / "midi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string patch = std::string(" ") + kVoicePatch;
  std::ofstream(folder / "state", std::ios::binary) << "QRK3STATE 1 " << patch.size() << "\n"
                                                    << patch;
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
  setenv("QUORVANE_TEST_MIDI_FIFO", fifo.c_str(), 1);
  setenv("QUORVANE_TEST_STATE_FILE", (folder / "state").c_str(), 1);

  WithoutLeakCheck();
  const pid_t program = Spawn({QUORVANE_STANDALONE_E2E_PROGRAM}, (folder / "program.log").string());
  ASSERT_GT(program, 0);
  ChildGuard programGuard(program);
  ASSERT_TRUE(WaitUntil(60s, [&] { return ProgramPlays(ReadFile(folder / "program.log")); }))
      << ReadFile(folder / "program.log");
  const std::vector<std::string> ports = ProgramPorts();
  ASSERT_EQ(ports.size(), 2u) << ReadFile(folder / "program.log");
  // A patchbay shows the program under the product's name, and so does the
  // window list.
  for (const auto& port : ports) EXPECT_EQ(port.rfind("Quorvane RK-3:", 0), 0u) << port;
  const auto titles = quorvane::e2e::WindowTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Quorvane RK-3"), titles.end())
      << ::testing::PrintToString(titles);
  // The patch loads in the script's next safe context, once audio runs; the
  // program reports it.
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return ReadFile(folder / "program.log").find("e2e: the state is loaded\n") != std::string::npos;
  })) << ReadFile(folder / "program.log");

  const auto wav = folder / "out.wav";
  const pid_t rec =
      Spawn({"jack_rec", "-f", wav.string(), "-d", "6", "-b", "16", ports[0], ports[1]},
            (folder / "jack_rec.log").string());
  ASSERT_GT(rec, 0);
  ChildGuard recGuard(rec);
  // The recording has started once audio is written past the file's header;
  // the note comes a second later, so the recording begins with silence.
  ASSERT_TRUE(WaitUntil(60s, [&] {
    std::error_code error;
    return std::filesystem::file_size(wav, error) > 4096 && !error;
  })) << ReadFile(folder / "jack_rec.log");
  std::this_thread::sleep_for(1000ms);
  {
    std::ofstream midi(fifo, std::ios::binary);
    midi << '\x90' << '\x45' << '\x6e' << std::flush;
    std::this_thread::sleep_for(1500ms);
    midi << '\x80' << '\x45' << '\x00' << std::flush;
  }
  EXPECT_EQ(WaitFor(rec, 60000ms), 0) << ReadFile(folder / "jack_rec.log");
  // Silent at first (the note comes a second after the recorder starts), sounding
  // once the note is held.
  EXPECT_GE(WavPeak(wav, 0.0, 0.5), 0.0);
  EXPECT_LT(WavPeak(wav, 0.0, 0.5), 1e-4);
  EXPECT_GT(WavPeak(wav, 0.0, 6.0), 0.01) << ReadFile(folder / "program.log");

  kill(program, SIGINT);
  EXPECT_EQ(WaitFor(program, 60000ms), 0) << ReadFile(folder / "program.log");
  const std::string saved = ReadFile(settings);
  EXPECT_NE(saved, written);
  EXPECT_NE(saved.find("        \"audio_device\": \"JACK\",\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("        \"audio_output\": \"system\",\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Test MIDI Input\": true"), std::string::npos) << saved;
  EXPECT_EQ(saved.back(), '\n');
}

// Starts the real program with its configuration under config and no JACK
// server to find; its output goes to folder's "program.log".
pid_t StartWithoutJack(const std::filesystem::path& folder, const std::filesystem::path& config) {
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
  setenv("JACK_DEFAULT_SERVER", "quorvane-no-server", 1);
  WithoutLeakCheck();
  return Spawn({QUORVANE_STANDALONE_PROGRAM}, (folder / "program.log").string());
}

TEST(StandaloneProgram, WithoutSettingsItOpensTheSetupDialogAndQuitsOnSigint) {
  const auto folder = quorvane::guitest::TestFolder("standalone_first_start");
  const auto config = folder / "config";
  const pid_t program = StartWithoutJack(folder, config);
  ASSERT_GT(program, 0);
  // The dialog appears and waits for the user; grabbed once it is painted
  // (the panel's light grey fills its lower left corner).
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  const auto painted = [&] {
    return quorvane::e2e::GrabWindow("Setup", width, height, pixels) && height > 5 &&
           pixels[static_cast<std::size_t>((height - 5) * width + 5)] == 0xFFF5F5F5u;
  };
  for (int i = 0; i < 600 && !painted(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(painted()) << ::testing::PrintToString(quorvane::e2e::WindowTitles())
                         << ReadFile(folder / "program.log");
  juce::Image shot(juce::Image::ARGB, width, height, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      shot.setPixelAt(x, y, juce::Colour(pixels[static_cast<std::size_t>(y * width + x)]));
  quorvane::guitest::SaveScreenshot(shot, "standalone_program_first_start");
  // The panel's own size, and Close where the panel puts it: its text inside
  // (230, 460, 40, 20) and nothing but the panel's grey around it, below the
  // MIDI input list.
  EXPECT_EQ(width, 280);
  EXPECT_EQ(height, 490);
  if (width == 280 && height == 490) {
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; };
    const juce::Rectangle<int> close(230, 460, 40, 20);
    int text = 0, stray = 0;
    for (int y = 450; y < height; ++y)
      for (int x = 150; x < width; ++x) {
        if (close.expanded(1).contains(x, y)) {
          if ((at(x, y) & 0xFFu) < 0x60u) ++text;
        } else if (at(x, y) != 0xFFF5F5F5u) {
          ++stray;
        }
      }
    EXPECT_GT(text, 20);
    EXPECT_EQ(stray, 0);
  }
  // The main window behind it (the engine's editor comes with the GUI root).
  std::vector<std::uint32_t> main;
  int mainWidth = 0, mainHeight = 0;
  if (quorvane::e2e::GrabWindow("Quorvane RK-3", mainWidth, mainHeight, main)) {
    juce::Image mainShot(juce::Image::ARGB, mainWidth, mainHeight, false);
    for (int y = 0; y < mainHeight; ++y)
      for (int x = 0; x < mainWidth; ++x)
        mainShot.setPixelAt(x, y, juce::Colour(main[static_cast<std::size_t>(y * mainWidth + x)]));
    quorvane::guitest::SaveScreenshot(mainShot, "standalone_program_main_window");
  }
  const auto titles = quorvane::e2e::WindowTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Quorvane RK-3"), titles.end())
      << ::testing::PrintToString(titles);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, WNOHANG), 0) << ReadFile(folder / "program.log");
  kill(program, SIGINT);
  EXPECT_EQ(WaitFor(program, 60000ms), 0) << ReadFile(folder / "program.log");
  const auto settings = config / "Kestrune Audio" / "quorvane_rk3_standalone" / "Settings" /
                        "Standalone Settings.json";
  const std::string saved = ReadFile(settings);
  EXPECT_NE(saved.find("\"version\": \"0.0.1\""), std::string::npos) << saved;
}

// A good settings file that selects JACK while no JACK server runs: the
// window says that the device could not be opened and offers Setup, and the
// quit leaves the file as it was.
TEST(StandaloneProgram, WithoutAJackServerItSaysSoAndKeepsTheSettingsFile) {
  const auto folder = quorvane::guitest::TestFolder("standalone_no_jack");
  const auto config = folder / "config";
  const auto settings = config / "Kestrune Audio" / "quorvane_rk3_standalone" / "Settings" /
                        "Standalone Settings.json";
  std::filesystem::create_directories(settings.parent_path());
  const std::string written =
      R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system", )"
      R"("sampling_rate": 48000, "buffer_size": 256, "output_channel_index": 0}, "midi": {}})";
  std::ofstream(settings, std::ios::binary) << written;
  const pid_t program = StartWithoutJack(folder, config);
  ASSERT_GT(program, 0);
  ChildGuard guard(program);
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  ASSERT_TRUE(WaitUntil(60s,
                        [&] {
                          return quorvane::e2e::GrabWindow("Audio Device", width, height, pixels) &&
                                 width > 100;
                        }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles())
      << ReadFile(folder / "program.log");
  std::this_thread::sleep_for(500ms);  // painted
  ASSERT_TRUE(quorvane::e2e::GrabWindow("Audio Device", width, height, pixels));
  juce::Image shot(juce::Image::ARGB, width, height, false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      shot.setPixelAt(x, y, juce::Colour(pixels[static_cast<std::size_t>(y * width + x)]));
  quorvane::guitest::SaveScreenshot(shot, "standalone_program_no_jack");
  const auto titles = quorvane::e2e::WindowTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Quorvane RK-3"), titles.end())
      << ::testing::PrintToString(titles);
  EXPECT_NE(ReadFile(folder / "program.log").find("could not be opened"), std::string::npos)
      << ReadFile(folder / "program.log");
  kill(program, SIGINT);
  EXPECT_EQ(WaitFor(program, 60000ms), 0) << ReadFile(folder / "program.log");
  EXPECT_EQ(ReadFile(settings), written);
}

// A FIFO where the settings file belongs: loading passes it by, and saving
// at quit leaves it alone with a message instead of blocking on it for good.
TEST(StandaloneProgram, WithAFifoAsItsSettingsFileItQuitsOnSigterm) {
  const auto folder = quorvane::guitest::TestFolder("standalone_fifo_settings");
  const auto config = folder / "config";
  const auto settings = config / "Kestrune Audio" / "quorvane_rk3_standalone" / "Settings" /
                        "Standalone Settings.json";
  std::filesystem::create_directories(settings.parent_path());
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  const pid_t program = StartWithoutJack(folder, config);
  ASSERT_GT(program, 0);
  ChildGuard guard(program);
  // Up and running: its main window is shown.
  ASSERT_TRUE(WaitUntil(60s, [] {
    const auto titles = quorvane::e2e::WindowTitles();
    return std::find(titles.begin(), titles.end(), "Quorvane RK-3") != titles.end();
  })) << ReadFile(folder / "program.log");
  kill(program, SIGTERM);
  // Two seconds as a user waits; an unoptimised sanitizer build (with its
  // leak check at exit) gets more time to do the same quit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr auto kQuitBound = 10000ms;
#else
  constexpr auto kQuitBound = 2000ms;
#endif
  EXPECT_EQ(WaitFor(program, kQuitBound), 0) << ReadFile(folder / "program.log");
  EXPECT_NE(ReadFile(folder / "program.log")
                .find("Standalone settings not saved: " + settings.string() +
                      " is not a regular file.\n"),
            std::string::npos)
      << ReadFile(folder / "program.log");
  struct stat status {};
  ASSERT_EQ(lstat(settings.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The program on a JACK server with a settings file that selects it, and a
// user data folder of the test's own.
class AutosaveRun {
 public:
  explicit AutosaveRun(const std::filesystem::path& folder) : folder_(folder) {
    const auto settings = folder / "config" / "Kestrune Audio" / "quorvane_standalone_e2e" /
                          "Settings" / "Standalone Settings.json";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary)
        << R"({"version": "0.0.1", "audio": {"audio_device": "JACK", "audio_output": "system", )"
           R"("sampling_rate": 48000, "buffer_size": 256, "output_channel_index": 0}, "midi": {}})";
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
    unsetenv("QUORVANE_TEST_STATE_FILE");
    unsetenv("QUORVANE_TEST_MIDI_FIFO");
    WithoutLeakCheck();
  }
  std::filesystem::path autosave() const {
    return folder_ / "data" / "Kestrune Audio" / "Quorvane RK-3" / "Autosave.rk3patch";
  }
  std::string log(int run) const {
    return ReadFile(folder_ / ("program" + std::to_string(run) + ".log"));
  }
  pid_t Start(int run) {
    return Spawn({QUORVANE_STANDALONE_E2E_PROGRAM},
                 (folder_ / ("program" + std::to_string(run) + ".log")).string());
  }
  // The main window's picture, saved as a screenshot; false when none shows.
  bool Shoot(const std::string& name, int& width, int& height, std::vector<std::uint32_t>& px) {
    if (!quorvane::e2e::GrabWindow(kTitle, width, height, px)) return false;
    SaveShot(name, width, height, px);
    return true;
  }
  // The editor is painted: its title bar's rule runs across the window.
  static bool EditorShows() {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    return quorvane::e2e::GrabWindow(kTitle, width, height, px) && width >= 1200 && height > 40 &&
           px[static_cast<std::size_t>(38 * width + 600)] == 0xFF4F8CB8u;
  }
  static constexpr const char* kTitle = "Quorvane RK-3";

 private:
  std::filesystem::path folder_;
};

// The program on a JACK server of its own with its editor showing, for the
// tests of the editor in the program's window.
struct EditorSession {
  explicit EditorSession(const std::string& name)
      : folder(quorvane::guitest::TestFolder(name)), jack(folder), run(folder) {}
  // Starts the program and waits until its editor shows.
  void Start() {
    ASSERT_TRUE(jack.answered()) << jack.failure();
    program = run.Start(1);
    ASSERT_GT(program, 0);
    guard.emplace(program);
    ASSERT_TRUE(WaitUntil(60s, [] { return AutosaveRun::EditorShows(); }))
        << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  }
  // Quits it as Ctrl+C does; it ends cleanly.
  void Quit() {
    kill(program, SIGINT);
    EXPECT_EQ(WaitFor(program, 60000ms), 0) << run.log(1);
  }
  std::filesystem::path folder;
  JackServer jack;
  AutosaveRun run;
  pid_t program = -1;
  std::optional<ChildGuard> guard;
};

TEST(StandaloneProgram, APatchOpenedByMouseSurvivesSigkillThroughTheAutosave) {
  const auto folder = quorvane::guitest::TestFolder("standalone_autosave");
  JackServer jack(folder);
  ASSERT_TRUE(jack.answered()) << jack.failure();
  AutosaveRun run(folder);

  const pid_t first = run.Start(1);
  ASSERT_GT(first, 0);
  ChildGuard firstGuard(first);
  ASSERT_TRUE(WaitUntil(60s, [] { return AutosaveRun::EditorShows(); }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  // The header's Patches button, then "Round Bass", the second patch of the
  // first category (rows of 22 pixels below the 40-pixel header: the
  // "Factory" title, "Basses", "Growl Bass", "Round Bass").
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, 1062, 20));
  std::this_thread::sleep_for(1500ms);
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(run.Shoot("standalone_patch_browser", width, height, px));
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, 1000, 40 + 3 * 22 + 11));
  // Within a few seconds the autosave holds the patch.
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return ReadFile(run.autosave()).find("A VCO saw goes into the SV Filter") != std::string::npos;
  })) << run.log(1);
  const std::string autosaved = ReadFile(run.autosave());
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(run.Shoot("standalone_patch_header_before_kill", width, height, px));
  kill(first, SIGKILL);
  EXPECT_EQ(WaitFor(first, 60000ms), 128 + SIGKILL);

  // Started again: the patch is back under its name.
  const pid_t second = run.Start(2);
  ASSERT_GT(second, 0);
  ChildGuard secondGuard(second);
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(2).find("Autosave: restored the patch \"Round Bass\"") != std::string::npos;
  })) << run.log(2);
  ASSERT_TRUE(WaitUntil(60s, [] { return AutosaveRun::EditorShows(); }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(run.Shoot("standalone_patch_header_restored", width, height, px));
  // Saved nowhere but unchanged since it was opened: no unsaved mark (the
  // header's name would be orange).
  int orange = 0;
  for (int y = 5; y < 35; ++y) {
    for (int x = 150; x < 560 && x < width; ++x) {
      const std::uint32_t p = px[static_cast<std::size_t>(y * width + x)];
      orange += ((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) < 0xC8 &&
                        (p & 0xFF) < 0x80
                    ? 1
                    : 0;
    }
  }
  EXPECT_EQ(orange, 0);
  // Quitting writes the autosave again: still the same patch.
  kill(second, SIGINT);
  EXPECT_EQ(WaitFor(second, 60000ms), 0) << run.log(2);
  EXPECT_EQ(ReadFile(run.autosave()), autosaved);
}

TEST(StandaloneProgram, AGarbageAutosaveIsMovedAsideAndReported) {
  const auto folder = quorvane::guitest::TestFolder("standalone_autosave_garbage");
  JackServer jack(folder);
  ASSERT_TRUE(jack.answered()) << jack.failure();
  AutosaveRun run(folder);
  std::filesystem::create_directories(run.autosave().parent_path());
  std::ofstream(run.autosave(), std::ios::binary) << "not a patch {{{ \x01";

  const pid_t program = run.Start(1);
  ASSERT_GT(program, 0);
  ChildGuard guard(program);
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(1).find("Autosave: The autosaved patch could not be loaded") !=
           std::string::npos;
  })) << run.log(1);
  // The message box shows on the screen.
  ASSERT_TRUE(WaitUntil(60s, [] {
    const auto titles = quorvane::e2e::WindowTitles();
    return std::find(titles.begin(), titles.end(), "Autosave") != titles.end();
  })) << ::testing::PrintToString(quorvane::e2e::WindowTitles());
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  // Grabbed once painted (no longer all black).
  const auto painted = [&] {
    return quorvane::e2e::GrabWindow("Autosave", width, height, px) &&
           std::count(px.begin(), px.end(), 0xFF000000u) < static_cast<long>(px.size()) / 2;
  };
  EXPECT_TRUE(WaitUntil(60s, painted));
  if (painted()) {
    juce::Image shot(juce::Image::ARGB, width, height, false);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        shot.setPixelAt(x, y, juce::Colour(px[static_cast<std::size_t>(y * width + x)]));
    quorvane::guitest::SaveScreenshot(shot, "standalone_autosave_broken_message");
  }
  // The broken file is kept beside it under another name.
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(run.autosave().parent_path())) {
    if (entry.path().filename().string().rfind("Autosave.rk3patch.broken-", 0) == 0) {
      ++kept;
      EXPECT_EQ(ReadFile(entry.path()), "not a patch {{{ \x01");
    }
  }
  EXPECT_EQ(kept, 1);
  kill(program, SIGKILL);
  WaitFor(program, 10000ms);
}

// The header's Setup button (the standalone's first header button, drawn
// in the buttons' colour) opens the set-up dialog by mouse.
TEST(StandaloneProgram, TheHeadersSetupButtonOpensTheSetupDialog) {
  EditorSession session("standalone_header_setup");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(run.Shoot("standalone_header_setup", width, height, px));
  // The first run of the button colour along a row of the header, right
  // of the product's and vendor's names.
  constexpr std::uint32_t kButton = 0xFF33414Fu;
  // (A row above the buttons' labels.)
  const auto at = [&](int x) { return px[static_cast<std::size_t>(11 * width + x)]; };
  int left = 290;
  while (left < width && at(left) != kButton) ++left;
  int right = left;
  while (right < width && at(right) == kButton) ++right;
  ASSERT_GT(right - left, 20) << left;
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, (left + right) / 2, 20));
  int dialogWidth = 0, dialogHeight = 0;
  std::vector<std::uint32_t> dialog;
  ASSERT_TRUE(
      WaitUntil(60s,
                [&] {
                  return quorvane::e2e::GrabWindow("Setup", dialogWidth, dialogHeight, dialog) &&
                         dialogHeight > 5 &&
                         dialog[static_cast<std::size_t>((dialogHeight - 5) * dialogWidth + 5)] ==
                             0xFFF5F5F5u;
                }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  EXPECT_EQ(dialogWidth, 280);
  EXPECT_EQ(dialogHeight, 490);
  session.Quit();
}

// MIDI settings and a MIDI link that came with a state are kept in the
// autosave beside the patch and come back at the next start.
TEST(StandaloneProgram, MidiSettingsAndLinksComeBackAfterARestart) {
  const auto folder = quorvane::guitest::TestFolder("standalone_midi_restart");
  JackServer jack(folder);
  ASSERT_TRUE(jack.answered()) << jack.failure();
  AutosaveRun run(folder);
  const std::string patch = QuorvaneTest::kVoicePatch;
  const std::string midi = "midiSettings 12 11 74 0 0\nmidiLink 20 0 1\n";
  std::ofstream(folder / "state", std::ios::binary)
      << "QRK3STATE 2 " << patch.size() << " " << midi.size() << "\n"
      << patch << midi;
  setenv("QUORVANE_TEST_STATE_FILE", (folder / "state").c_str(), 1);
  const std::filesystem::path saved = run.autosave().string() + ".midi";
  {
    const pid_t first = run.Start(1);
    ASSERT_GT(first, 0);
    ChildGuard guard(first);
    ASSERT_TRUE(WaitUntil(60s, [&] { return ReadFile(saved) == midi; }))
        << ReadFile(saved) << run.log(1);
    kill(first, SIGINT);
    EXPECT_EQ(WaitFor(first, 60000ms), 0) << run.log(1);
  }
  unsetenv("QUORVANE_TEST_STATE_FILE");
  const pid_t second = run.Start(2);
  ASSERT_GT(second, 0);
  ChildGuard guard(second);
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(2).find(
               "Autosave: restored the MIDI settings (pitch-bend range 12 semitones, "
               "MIDI links: 1)") != std::string::npos;
  })) << run.log(2);
  kill(second, SIGINT);
  EXPECT_EQ(WaitFor(second, 60000ms), 0) << run.log(2);
  EXPECT_EQ(ReadFile(saved), midi);
}

// The user resizes the window (through the X server, as a window manager
// does): the editor takes the largest zoom that fits and the window its size
// at that zoom, with no black space beside it; the zoom is remembered.
TEST(StandaloneProgram, AResizedWindowRescalesTheEditorToFit) {
  EditorSession session("standalone_resize");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(run.Shoot("standalone_resize_before", width, height, px));
  ASSERT_EQ(width, 1200);
  // What the window has below the editor (a status bar, if shown).
  const int below = height - 760;
  ASSERT_GE(below, 0);
  const std::filesystem::path remembered =
      session.folder / "data" / "Kestrune Audio" / "Quorvane RK-3" / "Editor Zoom.txt";
  struct Case {
    int width, height;     // what the user gives the window
    int editorW, editorH;  // the editor's size at the zoom that fits
    const char* zoom;      // remembered
  };
  const Case cases[] = {
      {1650, 1000, 1500, 950, "1.25"},  // wider than 125 %: the height decides
      {1000, 900, 900, 570, "0.75"},    // too narrow for 100 %
      {2000, 1200, 1800, 1140, "1.5"},  // room for 150 % but not 200 %
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    ASSERT_TRUE(quorvane::e2e::ResizeWindow(AutosaveRun::kTitle, c.width, c.height + below));
    EXPECT_TRUE(WaitUntil(60s,
                          [&] {
                            return quorvane::e2e::GrabWindow(AutosaveRun::kTitle, width, height,
                                                             px) &&
                                   width == c.editorW && height == c.editorH + below;
                          }))
        << width << " x " << height << "\n"
        << run.log(1);
    EXPECT_TRUE(WaitUntil(60s, [&] { return ReadFile(remembered) == std::string(c.zoom) + "\n"; }))
        << ReadFile(remembered);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(run.Shoot(std::string("standalone_resize_") + c.zoom, width, height, px));
    ASSERT_EQ(width, c.editorW);
    // The editor is painted to the window's right and bottom edges: its
    // title bar's rule (row 38 at 100 %) reaches the right edge and the
    // last rows above the status bar are not the window's empty black.
    const double scale = c.editorW / 1200.0;
    const int rule = static_cast<int>(38 * scale);
    bool ruleAtEdge = false;
    for (int y = rule - 2; y <= rule + 2; ++y)
      ruleAtEdge = ruleAtEdge || px[static_cast<std::size_t>(y * width + width - 3)] == 0xFF4F8CB8u;
    EXPECT_TRUE(ruleAtEdge);
    int empty = 0;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = px[static_cast<std::size_t>((c.editorH - 3) * width + x)];
      empty += p == 0xFF0A0A0Au || p == 0xFF000000u ? 1 : 0;
    }
    EXPECT_LT(empty, width / 2);
  }
  session.Quit();
}

// Keys reach the editor in the program's window: a knob turned by the mouse
// (the Output panel's Volume) turns back at Ctrl+Z typed through the X
// server, and forward again at Ctrl+Shift+Z.
TEST(StandaloneProgram, ControlZUndoesAKnobTurnedByTheMouse) {
  EditorSession session("standalone_undo_key");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  std::this_thread::sleep_for(1000ms);
  constexpr int kKnobX = 245, kKnobY = 98;
  // The pixels of the knob's square.
  const auto knob = [&] {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::vector<std::uint32_t> square;
    if (!quorvane::e2e::GrabWindow(AutosaveRun::kTitle, width, height, px)) return square;
    for (int y = kKnobY - 14; y < kKnobY + 14; ++y)
      for (int x = kKnobX - 14; x < kKnobX + 14; ++x)
        square.push_back(px[static_cast<std::size_t>(y * width + x)]);
    return square;
  };
  const std::vector<std::uint32_t> untouched = knob();
  ASSERT_FALSE(untouched.empty());
  ASSERT_TRUE(quorvane::e2e::DragInWindow(AutosaveRun::kTitle, kKnobX, kKnobY, 0, -60));
  // Away from the knob, so that its value popup goes.
  ASSERT_TRUE(quorvane::e2e::MovePointer(AutosaveRun::kTitle, 600, 400));
  ASSERT_TRUE(WaitUntil(60s, [&] { return knob() != untouched; })) << run.log(1);
  std::this_thread::sleep_for(500ms);
  const std::vector<std::uint32_t> turned = knob();
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(run.Shoot("standalone_undo_key_turned", width, height, px));
  quorvane::e2e::TypeKey(XK_z, {XK_Control_L});
  EXPECT_TRUE(WaitUntil(60s, [&] { return knob() == untouched; })) << "Ctrl+Z\n" << run.log(1);
  ASSERT_TRUE(run.Shoot("standalone_undo_key_undone", width, height, px));
  quorvane::e2e::TypeKey(XK_z, {XK_Control_L, XK_Shift_L});
  EXPECT_TRUE(WaitUntil(60s, [&] { return knob() == turned; })) << "Ctrl+Shift+Z\n" << run.log(1);
  session.Quit();
}

// A user data folder as a hostile disk can leave it: a good autosave beside
// a megabyte of name in its name record, a MIDI sidecar of a million junk
// lines, a temporary file of a save a kill cut short and user files named
// like temporaries. The program starts, paints its editor and keeps painting
// it, reports the MIDI lines in one short message box, writes no flood to
// stderr and removes the temporary, and only it.
TEST(StandaloneProgram, AHostileDataFolderNeitherCrashesNorFloods) {
  const auto folder = quorvane::guitest::TestFolder("standalone_hostile_data");
  JackServer jack(folder);
  ASSERT_TRUE(jack.answered()) << jack.failure();
  AutosaveRun run(folder);
  const auto data = run.autosave().parent_path();
  std::filesystem::create_directories(data);
  std::ofstream(run.autosave(), std::ios::binary)
      << ReadFile(std::string(QUORVANE_STAGE_ROOT) +
                  "/Kestrune Audio/Quorvane RK-3/Patches/Factory/Basses/Round Bass.rk3patch");
  std::ofstream(run.autosave().string() + ".name", std::ios::binary)
      << "\n"
      << std::string(1000000, 'N') << "\n0";
  {
    std::ofstream midi(run.autosave().string() + ".midi", std::ios::binary);
    for (int i = 0; i < 1000000; ++i) midi << "x\n";
  }
  const auto left = data / ".Autosave.rk3patch.tmp-Qw3rTy";
  std::ofstream(left) << "half";
  const std::vector<std::string> users = {".Autosave.rk3patch.backup", ".Autosave.rk3patch.mine01"};
  for (const std::string& name : users) std::ofstream(data / name) << "the user's " << name;

  const pid_t program = run.Start(1);
  ASSERT_GT(program, 0);
  ChildGuard guard(program);
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(1).find("Autosave: restored the patch \"Untitled\"") != std::string::npos;
  })) << run.log(1).substr(0, 4000);
  ASSERT_TRUE(WaitUntil(60s, [] {
    const auto titles = quorvane::e2e::WindowTitles();
    return std::find(titles.begin(), titles.end(), "MIDI Settings") != titles.end();
  })) << ::testing::PrintToString(quorvane::e2e::WindowTitles());
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return quorvane::e2e::GrabWindow("MIDI Settings", width, height, px) &&
           std::count(px.begin(), px.end(), 0xFF000000u) < static_cast<long>(px.size()) / 2;
  }));
  EXPECT_LT(width, 1200);
  EXPECT_LT(height, 760);
  EXPECT_TRUE(WaitUntil(60s, [] { return AutosaveRun::EditorShows(); }));
  ASSERT_TRUE(run.Shoot("standalone_hostile_data", width, height, px));
  // Still there after more repaints.
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(waitpid(program, nullptr, WNOHANG), 0) << run.log(1).substr(0, 4000);
  EXPECT_TRUE(AutosaveRun::EditorShows());
  const std::string log = run.log(1);
  EXPECT_LT(log.size(), 16000u) << log.substr(0, 4000);
  EXPECT_NE(log.find("and 995 more; 999000 more lines were not read."), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(left));
  for (const std::string& name : users) EXPECT_EQ(ReadFile(data / name), "the user's " + name);
  kill(program, SIGKILL);
  WaitFor(program, 10000ms);
}

// A second copy on the same data folder says at start that another copy
// keeps the autosave and leaves it alone: its own patch is not written over
// the first's autosave when it quits.
TEST(StandaloneProgram, ASecondCopySaysAnotherKeepsTheAutosave) {
  EditorSession session("standalone_second_copy");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  ASSERT_TRUE(
      WaitUntil(60s, [&] { return std::filesystem::exists(run.autosave().string() + ".lock"); }));
  const auto autosaved = [&] {
    return std::filesystem::exists(run.autosave()) ? ReadFile(run.autosave()) : "<none>";
  };
  // The first copy opens Round Bass in its patch browser (as above).
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, 1062, 20));
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, 1000, 40 + 3 * 22 + 11));
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return autosaved().find("A VCO saw goes into the SV Filter") != std::string::npos;
  })) << run.log(1);
  const std::string before = autosaved();
  // The second copy gets a patch of its own at start (as a state), which
  // its quit would autosave.
  const std::string patch = QuorvaneTest::kVoicePatch;
  std::ofstream(session.folder / "state", std::ios::binary)
      << "QRK3STATE 1 " << patch.size() << "\n"
      << patch;
  setenv("QUORVANE_TEST_STATE_FILE", (session.folder / "state").c_str(), 1);
  const pid_t second = run.Start(2);
  unsetenv("QUORVANE_TEST_STATE_FILE");
  ASSERT_GT(second, 0);
  ChildGuard secondGuard(second);
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(2).find("Autosave: Another copy of Quorvane RK-3 is running") !=
           std::string::npos;
  })) << run.log(2);
  ASSERT_TRUE(WaitUntil(60s, [] {
    const auto titles = quorvane::e2e::WindowTitles();
    return std::find(titles.begin(), titles.end(), "Autosave") != titles.end();
  })) << ::testing::PrintToString(quorvane::e2e::WindowTitles());
  kill(second, SIGTERM);
  EXPECT_NE(WaitFor(second, 60000ms), -1) << run.log(2);
  EXPECT_EQ(autosaved(), before) << "the second copy wrote the autosave";
  session.Quit();
  EXPECT_EQ(autosaved(), before);
}

// A cable dragged by the mouse (real X events: a press on an output jack,
// motions, a release on an input jack) connects the two at every try: the
// cable shows between them and the autosave holds it; Ctrl+Z takes it away.
TEST(StandaloneProgram, ACableDraggedByTheMouseConnectsAtEveryTry) {
  EditorSession session("standalone_cable_drag");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  // The pixels below the Macros panel's "Uni 1" output and the Output
  // panel's left input, where the cable between them hangs.
  const auto between = [&] {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::vector<std::uint32_t> area;
    if (!quorvane::e2e::GrabWindow(AutosaveRun::kTitle, width, height, px)) return area;
    for (int y = 168; y < 260; ++y)
      for (int x = 250; x < 340; ++x) area.push_back(px[static_cast<std::size_t>(y * width + x)]);
    return area;
  };
  const std::vector<std::uint32_t> empty = between();
  ASSERT_FALSE(empty.empty());
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(quorvane::e2e::DragInWindow(AutosaveRun::kTitle, 350, 160, 240 - 350, 0));
    ASSERT_TRUE(WaitUntil(60s, [&] { return between() != empty; })) << "attempt " << attempt << "\n"
                                                                    << run.log(1);
    if (attempt == 0) {
      int width = 0, height = 0;
      std::vector<std::uint32_t> px;
      ASSERT_TRUE(run.Shoot("standalone_cable_drag", width, height, px));
      EXPECT_TRUE(WaitUntil(60s, [&] {
        return ReadFile(run.autosave()).find("connections = {}") == std::string::npos &&
               ReadFile(run.autosave()).find("Macros4Small") != std::string::npos;
      })) << ReadFile(run.autosave());
    }
    quorvane::e2e::TypeKey(XK_z, {XK_Control_L});
    ASSERT_TRUE(WaitUntil(60s, [&] { return between() == empty; })) << "attempt " << attempt;
  }
  session.Quit();
}

// The voice patch as a state chunk file for QUORVANE_TEST_STATE_FILE (the
// leading blank tells the handed text from the engine's own).
void WriteVoiceState(const std::filesystem::path& file) {
  const std::string patch = std::string(" ") + kVoicePatch;
  std::ofstream(file, std::ios::binary) << "QRK3STATE 1 " << patch.size() << "\n" << patch;
  setenv("QUORVANE_TEST_STATE_FILE", file.c_str(), 1);
}

// The on-screen keyboard shows below the racks at the first start; a key
// held with the mouse plays the running patch at the key's pitch (at the
// keyboard's middle octave its first key is note 48), recorded from the
// program's JACK ports.
TEST(StandaloneProgram, AKeyOfTheOnScreenKeyboardPlaysATone) {
  EditorSession session("standalone_keyboard");
  WriteVoiceState(session.folder / "state");
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(1).find("e2e: the state is loaded\n") != std::string::npos;
  })) << run.log(1);
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  std::optional<std::pair<int, int>> key;
  ASSERT_TRUE(WaitUntil(60s, [&] {
    if (!run.Shoot("standalone_keyboard", width, height, px)) return false;
    key = keyboardtest::FirstWhiteKey(
        width, height, [&](int x, int y) { return px[static_cast<std::size_t>(y * width + x)]; });
    return key.has_value();
  })) << "no keyboard keys on screen";
  const auto wav = session.folder / "keyboard.wav";
  ASSERT_TRUE(Record(wav, 5, session.folder / "program1.log", [&] {
    std::this_thread::sleep_for(1000ms);
    quorvane::e2e::SetButtonInWindow(AutosaveRun::kTitle, key->first, key->second, true);
    std::this_thread::sleep_for(2000ms);
    quorvane::e2e::SetButtonInWindow(AutosaveRun::kTitle, key->first, key->second, false);
  })) << run.log(1);
  EXPECT_GE(WavPeak(wav, 0.0, 0.5), 0.0);
  EXPECT_LT(WavPeak(wav, 0.0, 0.5), 1e-4);
  EXPECT_GT(WavPeak(wav, 1.5, 2.8), 0.01);
  const double firstKey = 440.0 * std::pow(2.0, (48 - 69) / 12.0);  // note 48
  EXPECT_NEAR(WavFrequency(wav, 1.6, 2.8), firstKey, firstKey * 0.03);
  session.Quit();
}

// A JACK server that hangs (stopped: its clients wait for it for good): the
// window paints its editor and says that the device does not answer, and
// SIGTERM ends the program.
TEST(StandaloneProgram, WithAJackServerThatHangsTheWindowPaintsAndSigtermEndsIt) {
  EditorSession session("standalone_hung_jack");
  ASSERT_TRUE(session.jack.answered()) << session.jack.failure();
  ASSERT_EQ(kill(session.jack.pid(), SIGSTOP), 0);
  AutosaveRun& run = session.run;
  const pid_t program = run.Start(1);
  ASSERT_GT(program, 0);
  session.guard.emplace(program);
  EXPECT_TRUE(WaitUntil(60s, [] { return AutosaveRun::EditorShows(); }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  EXPECT_TRUE(run.Shoot("standalone_hung_jack_main", width, height, px));
  EXPECT_TRUE(WaitUntil(60s,
                        [&] {
                          return run.log(1).find("The audio device does not answer") !=
                                     std::string::npos &&
                                 quorvane::e2e::GrabWindow(kNoticeTitle, width, height, px) &&
                                 width > 100;
                        }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  std::this_thread::sleep_for(500ms);  // painted
  ShootWindow(kNoticeTitle, "standalone_hung_jack_notice");
  kill(program, SIGTERM);
  EXPECT_EQ(WaitFor(program, 60000ms), 0) << run.log(1);
}

// Started while no JACK server runs, its settings choosing JACK: the notice
// says so; with the server started then, the notice's Setup opens the
// dialog, which finds the server's ports, and the program plays without a
// restart.
TEST(StandaloneProgram, SetupAfterALateJackStartPlaysWithoutARestart) {
  const auto folder = quorvane::guitest::TestFolder("standalone_late_jack");
  JackServer jack(folder, false);
  AutosaveRun run(folder);
  WriteVoiceState(folder / "state");
  const auto fifo = folder / "midi";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("QUORVANE_TEST_MIDI_FIFO", fifo.c_str(), 1);
  const pid_t program = run.Start(1);
  ASSERT_GT(program, 0);
  ChildGuard guard(program);
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(WaitUntil(
      60s,
      [&] { return quorvane::e2e::GrabWindow(kNoticeTitle, width, height, px) && width > 100; }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  jack.Start();
  ASSERT_TRUE(jack.answered()) << jack.failure();
  EXPECT_TRUE(ProgramPorts().empty());
  // The notice's Setup button answers the Return key.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(quorvane::e2e::ClickWindow(kNoticeTitle, 20, 20));
  quorvane::e2e::TypeKey(XK_Return, {});
  ASSERT_TRUE(WaitUntil(60s, [&] { return ProgramPlays(run.log(1)); }))
      << ::testing::PrintToString(quorvane::e2e::WindowTitles()) << run.log(1);
  EXPECT_EQ(ProgramPorts().size(), 2u);
  ASSERT_TRUE(WaitUntil(
      60s, [&] { return quorvane::e2e::GrabWindow("Setup", width, height, px) && width == 280; }));
  std::this_thread::sleep_for(500ms);  // painted
  ShootWindow("Setup", "standalone_late_jack_setup");
  ASSERT_TRUE(quorvane::e2e::ClickWindow("Setup", 250, 470));  // Close
  ASSERT_TRUE(WaitUntil(60s, [&] {
    return run.log(1).find("e2e: the state is loaded\n") != std::string::npos;
  })) << run.log(1);
  const auto wav = folder / "late.wav";
  ASSERT_TRUE(Record(wav, 4, folder / "program1.log", [&] {
    std::this_thread::sleep_for(1000ms);
    std::ofstream midi(fifo, std::ios::binary);
    midi << '\x90' << '\x45' << '\x6e' << std::flush;
    std::this_thread::sleep_for(1500ms);
    midi << '\x80' << '\x45' << '\x00' << std::flush;
  })) << run.log(1);
  EXPECT_GT(WavPeak(wav, 0.0, 4.0), 0.01) << run.log(1);
  EXPECT_NEAR(WavFrequency(wav, 1.4, 2.4), 440.0, 440.0 * 0.03);
  // No notice came back.
  const auto titles = quorvane::e2e::WindowTitles();
  EXPECT_EQ(std::find(titles.begin(), titles.end(), kNoticeTitle), titles.end())
      << ::testing::PrintToString(titles);
  kill(program, SIGINT);
  EXPECT_EQ(WaitFor(program, 60000ms), 0) << run.log(1);
  unsetenv("QUORVANE_TEST_MIDI_FIFO");
}

// An X server of its own with the given screen ("WxHxD"), for a test that
// needs another screen than the test program's; DISPLAY names it while it
// lives.
class ScreenOfItsOwn {
 public:
  ScreenOfItsOwn(const std::filesystem::path& folder, const std::string& screen)
      : log_(folder / "xvfb.log") {
    if (const char* display = std::getenv("DISPLAY")) previous_ = display;
    pid_ = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                 log_.string());
    // Xvfb writes its display number on a line of its own once it serves.
    WaitUntil(60s, [&] {
      std::istringstream lines(ReadFile(log_));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          number_ = line;
      return !number_.empty();
    });
    if (ok()) setenv("DISPLAY", (":" + number_).c_str(), 1);
  }
  ~ScreenOfItsOwn() {
    setenv("DISPLAY", previous_.c_str(), 1);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, 5000ms);
    }
  }
  bool ok() const { return pid_ > 0 && !number_.empty(); }

 private:
  std::filesystem::path log_;
  std::string previous_;
  std::string number_;
  pid_t pid_ = -1;
};

// On a 1280 x 800 screen: a remembered 150 % opens at 100 %, the largest
// zoom that fits (and stays remembered), and the last entry the Zoom menu
// offers is 100 % (the Up key in a fresh menu picks the last entry offered).
TEST(StandaloneProgram, OnA1280By800ScreenTheZoomMenuOffersAtMost100Percent) {
  EditorSession session("standalone_small_screen");
  ScreenOfItsOwn screen(session.folder, "1280x800x24");
  ASSERT_TRUE(screen.ok()) << ReadFile(session.folder / "xvfb.log");
  const auto remembered =
      session.folder / "data" / "Kestrune Audio" / "Quorvane RK-3" / "Editor Zoom.txt";
  std::filesystem::create_directories(remembered.parent_path());
  std::ofstream(remembered, std::ios::binary) << "1.5\n";
  ASSERT_NO_FATAL_FAILURE(session.Start());
  AutosaveRun& run = session.run;
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(run.Shoot("standalone_small_screen", width, height, px));
  EXPECT_EQ(width, 1200);
  EXPECT_LE(height, 800);
  EXPECT_EQ(ReadFile(remembered), "1.5\n");
  // The zoom's header button (its label the zoom), right of the Keys button.
  ASSERT_TRUE(quorvane::e2e::ClickWindow(AutosaveRun::kTitle, 502, 20));
  std::this_thread::sleep_for(1000ms);
  quorvane::e2e::TypeKey(XK_Up, {});
  quorvane::e2e::TypeKey(XK_Return, {});
  EXPECT_TRUE(WaitUntil(60s, [&] { return ReadFile(remembered) == "1\n"; }))
      << ReadFile(remembered) << run.log(1);
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(run.Shoot("standalone_small_screen_after_menu", width, height, px));
  EXPECT_EQ(width, 1200);
  session.Quit();
}

}  // namespace
