// The engine library loaded where its product folder (support script,
// script modules, data) is not installed: one message that names the folder
// it looked in and nothing else on the standard streams; the plug-in stays
// loadable and silent, keeps a state chunk, opens and closes its editor and
// closes cleanly. Driven through the ABI by the VST2 test host, the editor
// inside a host window on the test's X server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"

namespace {

namespace fs = std::filesystem;
using Vst2::TestHost;

// An empty folder of its own under the system's temporary folder.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "rk3-no-product-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path ProductFolderUnder(const fs::path& root) {
  return root / "Kestrune Audio" / "Quorvane RK-3";
}

std::string MissingFolderMessage(const fs::path& folder) {
  return "Quorvane RK-3: product folder not found at " + folder.string() +
         "; running without product scripts\n";
}

// The toolkit's debug builds announce its version ("JUCE v7.0.5") on the
// first start; that line is the toolkit's, not the plug-in's, and is dropped.
std::string WithoutToolkitBanner(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 6, "JUCE v") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

// Captures what the plug-in writes on stdout and stderr from construction
// until Take (or the end of the scope, when an assertion left early).
class StreamCapture {
 public:
  struct Streams {
    std::string out;
    std::string err;
  };
  StreamCapture() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  ~StreamCapture() { Take(); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  Streams Take() {
    if (!taken_) {
      taken_ = true;
      streams_.out = WithoutToolkitBanner(testing::internal::GetCapturedStdout());
      streams_.err = WithoutToolkitBanner(testing::internal::GetCapturedStderr());
    }
    return streams_;
  }

 private:
  bool taken_ = false;
  Streams streams_;
};

// A host session of the plug-in without its scripts: audio with a note,
// parameters, the state chunk saved and a patch chunk restored, more audio.
// Every rendered sample must be 0.
void PlayWithoutScripts(TestHost& host) {
  host.SetSampleRate(48000.0f);
  host.SetBlockSize(512);
  host.Resume();
  host.QueueMidi(100, 0x90, 69, 110);
  host.Render(std::vector<std::int32_t>(8, 512));
  host.SetParameter(4, 0.25f);
  EXPECT_TRUE(std::isfinite(host.GetParameter(4)));
  const std::vector<std::uint8_t> saved = host.GetChunk();
  host.SetChunk(Rk3::ChunkOf(Rk3::kVoicePatch));
  if (!saved.empty()) host.SetChunk(saved);
  host.QueueMidi(host.RenderedFrames() + 10, 0x90, 60, 100);
  host.Render({512, 64, 1, 511});
  host.Suspend();
  host.Resume();
  host.Render({512});

  ASSERT_EQ(host.Output().size(), 2u);
  for (const std::vector<float>& channel : host.Output()) {
    ASSERT_FALSE(channel.empty());
    const Rk3::Level level = Rk3::Measure(channel, 0);
    EXPECT_TRUE(level.finite);
    EXPECT_EQ(level.peak, 0.0f);
  }
}

class Rk3NoProductFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    setenv("PROGRAMFILES", root_.path().c_str(), 1);
  }
  void TearDown() override { Rk3::UseStagedProduct(); }

  TemporaryFolder root_;
};

TEST_F(Rk3NoProductFolderTest, OneMessageNamesTheFolderAndThePluginPlaysSilence) {
  StreamCapture capture;
  {
    TestHost host;
    std::string error;
    const bool loaded = host.Load(QUORVANE_RK3_VST_PATH, &error);
    EXPECT_TRUE(loaded) << error;
    if (loaded) {
      EXPECT_EQ(host.effect()->numOutputs, 2);
      PlayWithoutScripts(host);
      EXPECT_EQ(host.Close(), 1);
    }
  }
  const StreamCapture::Streams streams = capture.Take();
  EXPECT_EQ(streams.err, MissingFolderMessage(ProductFolderUnder(root_.path())));
  EXPECT_EQ(streams.out, "");
}

// Each instance reports for itself; a second one in the same process does
// not disturb the first.
TEST_F(Rk3NoProductFolderTest, EveryInstanceReportsOnce) {
  StreamCapture capture;
  {
    TestHost first;
    TestHost second;
    ASSERT_TRUE(first.Load(QUORVANE_RK3_VST_PATH));
    ASSERT_TRUE(second.Load(QUORVANE_RK3_VST_PATH));
    PlayWithoutScripts(first);
    PlayWithoutScripts(second);
  }
  const StreamCapture::Streams streams = capture.Take();
  const std::string message = MissingFolderMessage(ProductFolderUnder(root_.path()));
  EXPECT_EQ(streams.err, message + message);
  EXPECT_EQ(streams.out, "");
}

// The folder is there, but holds no support script.
TEST_F(Rk3NoProductFolderTest, AProductFolderWithoutItsSupportScriptIsNamed) {
  const fs::path folder = ProductFolderUnder(root_.path());
  fs::create_directories(folder / "lua");
  StreamCapture capture;
  {
    TestHost host;
    ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH));
    PlayWithoutScripts(host);
  }
  const StreamCapture::Streams streams = capture.Take();
  EXPECT_EQ(streams.err, "Quorvane RK-3: no support script in the product folder " +
                             folder.string() + "; running without product scripts\n");
  EXPECT_EQ(streams.out, "");
}

// The editor opens into the host's window, idles, closes and reopens
// without a word: there is nothing of the product's to show.
TEST_F(Rk3NoProductFolderTest, TheEditorOpensAndClosesQuietly) {
  StreamCapture capture;
  {
    TestHost host;
    ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH));
    ERect* rect = nullptr;
    EXPECT_EQ(host.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    for (int round = 0; round < 2; ++round) {
      Rk3::HostWindow window(width, height);
      ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
      ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
      window.Sync();
      EXPECT_EQ(window.Children().size(), 1u);
      Rk3::IdleFor(host, 300);
      // Nothing is drawn: one colour over the whole window.
      const Rk3::Screenshot shot = window.Capture();
      ASSERT_FALSE(shot.pixels.empty());
      EXPECT_EQ(shot.Count(0, 0, shot.width, shot.height, shot.At(0, 0)), shot.width * shot.height);
      host.Dispatch(effEditClose);
      window.Sync();
      EXPECT_TRUE(window.Children().empty());
    }
    PlayWithoutScripts(host);
    // Closing the plug-in with its editor open.
    Rk3::HostWindow window(width, height);
    ASSERT_TRUE(window.ok());
    ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.handle()), 1);
    Rk3::IdleFor(host, 100);
    EXPECT_EQ(host.Close(), 1);
  }
  const StreamCapture::Streams streams = capture.Take();
  EXPECT_EQ(streams.err, MissingFolderMessage(ProductFolderUnder(root_.path())));
  EXPECT_EQ(streams.out, "");
}

// The scripts of a development tree stand in for the installed folder:
// nothing is reported and the script names the parameters.
TEST_F(Rk3NoProductFolderTest, ADevelopmentTreeStandsInForTheFolder) {
  setenv("ZYQ_LOAD_FROM_BUILD_DIRECTORY", "1", 1);
  StreamCapture capture;
  {
    TestHost host;
    if (host.Load(QUORVANE_RK3_VST_PATH)) {
      EXPECT_EQ(host.GetText(effGetParamName, 0).text, "Macro 1");
      host.Resume();
      host.Render({512});
    } else {
      ADD_FAILURE() << "the plug-in did not load";
    }
  }
  unsetenv("ZYQ_LOAD_FROM_BUILD_DIRECTORY");
  const StreamCapture::Streams streams = capture.Take();
  EXPECT_EQ(streams.err.find("running without product scripts"), std::string::npos) << streams.err;
}

// With the product installed there is no such message.
TEST(Rk3ProductFolderTest, AnInstalledProductIsNotReportedMissing) {
  Rk3::UseStagedProduct();
  StreamCapture capture;
  {
    TestHost host;
    ASSERT_TRUE(host.Load(QUORVANE_RK3_VST_PATH));
    host.Resume();
    host.Render({512});
  }
  const StreamCapture::Streams streams = capture.Take();
  EXPECT_EQ(streams.err.find("product folder not found"), std::string::npos) << streams.err;
}

}  // namespace
