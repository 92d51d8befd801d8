// Patch files in the editor of a plug-in linked into the test program, opened
// by the VST2 test host in a host X11 window under Xvfb, driven by synthetic
// mouse events: the header shows the patch's name and marks changes, the
// patch browser opens a factory patch with a click (one undo step), undo and
// redo across an open keep Save on the shown patch's own file, Save As
// writes the running patch and the browser lists it, failing saves and
// refused opens are reported in a message box with the old file and the
// running patch kept, and so is a save that had to keep another program's
// file aside. The file dialogs and message boxes go through a recording
// dialog service; the tree view is looked up only to know where to point.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/patch_files.h"
#include "document/tests/support/fingerprints.h"
#include "engine/facade/synth.h"
#include "gui/rack/script/quorvane_tree_view.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/gui/support/in_process_plugin.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_state.h"
#include "script/toolkit/dialog_service.h"

namespace {

namespace fs = std::filesystem;
using Vst2::TestHost;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Answers the file dialogs with the paths the test sets and records every
// message box.
class RecordingDialogs : public zyq::toolkit::DialogService {
 public:
  bool ShowMessageBox(zyq::toolkit::MessageBoxButtons, const juce::String& title,
                      const juce::String& message, juce::Component*) override {
    boxes.push_back(title.toStdString() + ": " + message.toStdString());
    return answer;
  }
  std::optional<juce::File> ShowSaveDialog(const juce::String&, const juce::File& initialPath,
                                           const juce::String&, juce::Component*) override {
    saveStart = initialPath.getFullPathName().toStdString();
    if (savePath.empty()) return std::nullopt;
    return juce::File(savePath);
  }
  std::optional<juce::File> ShowOpenDialog(const juce::String&, const juce::File&,
                                           const juce::String&, juce::Component*) override {
    if (openPath.empty()) return std::nullopt;
    return juce::File(openPath);
  }
  std::vector<std::string> boxes;
  bool answer = true;  // OK (true) or Cancel to a question
  std::string savePath;
  std::string openPath;
  std::string saveStart;
};

class Rk3PatchFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/rk3_patch_files_test.XXXXXX";
    data_ = ::mkdtemp(name);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    zyq::toolkit::SetDialogService(&dialogs_);
    Rk3::UseStagedProduct();
    ASSERT_NO_FATAL_FAILURE(Rk3::OpenInProcessPlugin(host_, plugin_));
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    ASSERT_TRUE(Rk3::IdleUntil(host_, Rk3::kPatience,
                               [&] { return Eval("return require('app').timerTicks") != "0"; }));
  }
  void TearDown() override {
    zyq::toolkit::SetDialogService(nullptr);
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }

  std::string Eval(const std::string& chunk) {
    return Rk3::EvalInPlugin(*plugin_, "local S = package.loaded.synth_controller " + chunk);
  }
  std::string PatchText() {
    std::string text;
    auto* synth = dynamic_cast<Quorvane::Synth*>(plugin_->Engine());
    if (synth != nullptr)
      synth->SpecialRequest(Quorvane::Synth::kRequestGetPatchText, nullptr, &text);
    return text;
  }
  // Clicks the middle of a header button (its place from the script).
  void ClickButton(const std::string& id) {
    const int x =
        std::stoi(Eval("local b = require('app').buttons." + id + " return b.x + b.w / 2"));
    const int y =
        std::stoi(Eval("local b = require('app').buttons." + id + " return b.y + b.h / 2"));
    window_.Click(x, y);
  }
  juce::Component* Root() {
    return static_cast<GenericVSTPluginEditor*>(plugin_->getEditor())->gui()->component();
  }
  QuorvaneGUI::TreeView* Browser() {
    for (juce::Component* child : Root()->getChildren()) {
      if (auto* tree = dynamic_cast<QuorvaneGUI::TreeView*>(child)) return tree;
    }
    return nullptr;
  }
  // The window position of the browser row labelled text, if it shows.
  std::optional<juce::Point<int>> RowOf(const std::string& text) {
    QuorvaneGUI::TreeView* tree = Browser();
    if (tree == nullptr || !tree->isShowing()) return std::nullopt;
    for (int row = 0; row < tree->getNumRowsInTree(); ++row) {
      auto* item = dynamic_cast<QuorvaneGUI::CustomTreeViewItem*>(tree->getItemOnRow(row));
      if (item == nullptr || item->GetRecord() == nullptr || item->GetRecord()->text != text)
        continue;
      const juce::Rectangle<int> r = item->getItemPosition(true);
      if (r.getBottom() > tree->getHeight()) return std::nullopt;
      return tree->getPosition() + juce::Point<int>(r.getX() + 40, r.getCentreY());
    }
    return std::nullopt;
  }
  bool WaitFor(const std::function<bool()>& done) {
    return Rk3::IdleUntil(host_, Rk3::kPatience, done);
  }
  // The texts the browser shows in a section's rows (its folders, patches and
  // notes), open or not; empty when the section is not there.
  std::vector<std::string> SectionRows(const std::string& title) {
    QuorvaneGUI::TreeView* tree = Browser();
    juce::TreeViewItem* root = tree != nullptr ? tree->getRootItem() : nullptr;
    std::vector<std::string> rows;
    for (int i = 0; root != nullptr && i < root->getNumSubItems(); ++i) {
      auto* section = dynamic_cast<QuorvaneGUI::CustomTreeViewItem*>(root->getSubItem(i));
      if (section == nullptr || section->GetRecord() == nullptr ||
          section->GetRecord()->text != title)
        continue;
      for (int j = 0; j < section->getNumSubItems(); ++j) {
        auto* row = dynamic_cast<QuorvaneGUI::CustomTreeViewItem*>(section->getSubItem(j));
        if (row != nullptr) rows.push_back(row->GetText().toStdString());
      }
    }
    return rows;
  }
  // The browser's background fills the free part of its panel on screen.
  bool BrowserPainted() {
    const Rk3::Screenshot shot = window_.Capture();
    return shot.width == 1200 && shot.Count(945, 700, 240, 50, 0x1B222B) > 240 * 40;
  }
  static bool Orange(std::uint32_t p) {
    return ((p >> 16) & 0xFF) > 0xD0 && ((p >> 8) & 0xFF) > 0x90 && ((p >> 8) & 0xFF) < 0xC8 &&
           (p & 0xFF) < 0x80;
  }
  // The columns of the header (right of the product's name, left of the
  // buttons) with ink in the orange of the unsaved mark: their count and
  // the rightmost.
  std::pair<int, int> OrangeInHeader() {
    const Rk3::Screenshot shot = window_.Capture();
    int orange = 0, rightmost = -1;
    for (int y = 5; y < 35 && shot.width == 1200; ++y) {
      for (int x = 150; x < 700; ++x) {
        if (!Orange(shot.At(x, y))) continue;
        ++orange;
        rightmost = std::max(rightmost, x);
      }
    }
    return {orange, rightmost};
  }
  // The header's name is drawn in the orange of the unsaved mark.
  bool UnsavedMarkPainted() { return OrangeInHeader().first > 20; }

  fs::path data_;
  RecordingDialogs dialogs_;
  TestHost host_;
  GenericVSTPlugin* plugin_ = nullptr;
  Rk3::HostWindow window_{1200, 760};
};

TEST_F(Rk3PatchFilesTest, TheBrowserOpensAFactoryPatchAndTheHeaderNamesAndMarksIt) {
  const std::string initial = PatchText();
  ASSERT_TRUE(WaitFor([&] { return window_.Capture().width == 1200; }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_header_untitled");

  ClickButton("patches");
  ASSERT_TRUE(WaitFor([&] { return RowOf("Round Bass").has_value(); }));
  EXPECT_TRUE(RowOf("Eight Step Run").has_value()) << "every category is open";
  EXPECT_TRUE(RowOf("01 Oscillators").has_value());
  ASSERT_TRUE(WaitFor([&] { return BrowserPainted(); }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_browser");

  const juce::Point<int> row = *RowOf("Round Bass");
  window_.Click(row.x, row.y);
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "Round Bass"; }));
  const std::string loaded = PatchText();
  EXPECT_NE(loaded.find("A VCO saw goes into the SV Filter"), std::string::npos);
  EXPECT_EQ(Eval("return #quorvaneSynth.undoRedoManager:GetUndoItemList()"), "1");
  EXPECT_TRUE(WaitFor([&] { return Eval("return require('app').modified") == "false"; }));
  Rk3::IdleFor(host_, 500);
  EXPECT_FALSE(UnsavedMarkPainted());
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_header_named");

  // Undo by mouse: the default patch runs again under its own name, with
  // no file and unchanged.
  ClickButton("undo");
  ASSERT_TRUE(WaitFor([&] { return PatchText() == initial; }));
  EXPECT_TRUE(WaitFor([&] { return Eval("return (require('app').patchTitle())") == "Untitled"; }));
  EXPECT_EQ(Eval("return tostring(S.fileOfShownPatch())"), "nil");
  EXPECT_EQ(Eval("return tostring(S.isModified())"), "false");

  // A host's change to the output gain marks it as changed.
  host_.SetParameter(4, 0.3f);
  EXPECT_TRUE(WaitFor([&] {
    host_.Render({512});
    return Eval("return require('app').modified") == "true";
  }));
  EXPECT_TRUE(WaitFor([&] { return UnsavedMarkPainted(); }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_header_unsaved");
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front();
}

// The header shows a name that fits whole; a longer one is cut in the
// middle with an ellipsis, its unsaved mark drawn inside the header's room
// for the name.
TEST_F(Rk3PatchFilesTest, ALongPatchNameIsCutInTheMiddleAndKeepsItsUnsavedMark) {
  ASSERT_TRUE(WaitFor([&] { return window_.Capture().width == 1200; }));
  const auto title = [&](const std::string& name) {
    return Eval("local app = require('app') return app.headerTitle('" + name +
                "', true, app.patchNameArea.w)");
  };
  EXPECT_EQ(title("Round Bass"), "Round Bass *");
  const std::string name = "A Very Long Patch Name From The Sixties, Seventies And Eighties";
  const std::string cut = title(name);
  ASSERT_GE(cut.size(), 10u);
  EXPECT_EQ(cut.substr(cut.size() - 2), " *");
  EXPECT_EQ(cut.substr(0, 6), "A Very");
  EXPECT_NE(cut.find("\xe2\x80\xa6"), std::string::npos) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 9), "ighties *");
  const int room = std::stoi(Eval("return require('app').patchNameArea.w"));
  const int left = std::stoi(Eval("return require('app').patchNameArea.x"));
  const double width =
      std::stod(Eval("local app = require('app') return platformGUI.getTextWidth("
                     "{text = [==[" +
                     cut + "]==], font = app.nameFont})"));
  EXPECT_LE(width, room);
  EXPECT_GT(width, room - 20) << "the cut keeps as much as fits";

  // Drawn: the orange ink ends where the cut text (its mark last) ends.
  // (Marked unsaved through its baseline, as the editor's own check finds.)
  ASSERT_EQ(Eval("S.patchName = '" + name +
                 "' S.baselineText = '' "
                 "require('app').refreshModified() platformGUI.redraw() return 1"),
            "1");
  ASSERT_TRUE(WaitFor([&] { return UnsavedMarkPainted(); }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_header_long_name");
  const int rightmost = OrangeInHeader().second;
  EXPECT_NEAR(rightmost, left + width, 3.0);
  EXPECT_LT(rightmost, left + room);
}

// A change of the unsaved mark repaints the name's room in the header, not
// the whole editor with its racks and cables; no change repaints nothing.
TEST_F(Rk3PatchFilesTest, TheUnsavedMarkRepaintsOnlyTheNamesRoom) {
  ASSERT_TRUE(WaitFor([&] { return window_.Capture().width == 1200; }));
  ASSERT_EQ(Eval("local app = require('app') app.refreshModified() "
                 "redraws = {} local redraw = platformGUI.redraw "
                 "platformGUI.redraw = function(...) "
                 "  redraws[#redraws + 1] = table.concat({...}, ',') return redraw(...) end "
                 "app.refreshModified() return #redraws"),
            "0")
      << "nothing changed, nothing is redrawn";
  const std::string area = Eval(
      "local a = require('app').patchNameArea return a.x .. ',' .. a.y .. ',' .. a.w .. ',' .. "
      "a.h");
  // Recorded afresh in the same message: a redraw of the editor's own between
  // two messages (a layout at a tick) is not the mark's.
  ASSERT_EQ(Eval("redraws = {} S.baselineText = '' require('app').refreshModified() "
                 "return table.concat(redraws, ';')"),
            area);
  EXPECT_TRUE(WaitFor([&] { return UnsavedMarkPainted(); }));
}

TEST_F(Rk3PatchFilesTest, SaveAsWritesThePatchAndTheBrowserListsIt) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  dialogs_.savePath = (user / "My Bass").string();  // the extension is added
  ClickButton("saveAs");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(user / "My Bass.rk3patch"); }));
  EXPECT_EQ(dialogs_.saveStart, (user / "Untitled.rk3patch").string())
      << "starts in the user folder";
  EXPECT_EQ(Contents(user / "My Bass.rk3patch"), PatchText());
  EXPECT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "My Bass"; }));
  ClickButton("patches");
  EXPECT_TRUE(WaitFor([&] { return RowOf("My Bass").has_value(); }));
  EXPECT_TRUE(WaitFor([&] { return BrowserPainted(); }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_patch_browser_user");

  // Save writes over the patch's own file without asking.
  dialogs_.savePath.clear();
  fs::remove(user / "My Bass.rk3patch");
  ClickButton("save");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(user / "My Bass.rk3patch"); }));
  EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(Rk3PatchFilesTest, AFailedSaveAndARefusedOpenAreReportedAndChangeNothing) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  fs::create_directories(user / "Taken.rk3patch");
  dialogs_.savePath = (user / "Taken.rk3patch").string();
  ClickButton("saveAs");
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.boxes.empty(); }));
  EXPECT_NE(dialogs_.boxes.back().find("could not be saved"), std::string::npos)
      << dialogs_.boxes.back();
  EXPECT_TRUE(fs::is_directory(user / "Taken.rk3patch"));
  EXPECT_EQ(Eval("return S.patchName"), "Untitled");

  const std::string running = PatchText();
  std::ofstream(user / "Broken.rk3patch") << "this is { not a patch";
  dialogs_.openPath = (user / "Broken.rk3patch").string();
  const size_t before = dialogs_.boxes.size();
  ClickButton("open");
  ASSERT_TRUE(WaitFor([&] { return dialogs_.boxes.size() > before; }));
  EXPECT_NE(dialogs_.boxes.back().find("could not be loaded"), std::string::npos)
      << dialogs_.boxes.back();
  EXPECT_EQ(PatchText(), running);
  EXPECT_EQ(Eval("return S.patchName"), "Untitled");
}

// A host restores a state (a preset recall, an A/B compare) into an editor
// that shows a user's file: the header shows the restored patch's name, and
// Save asks for a name instead of writing the host's patch over the file.
TEST_F(Rk3PatchFilesTest, AfterAHostRestoreSaveAsksAndTheUsersFileStays) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  dialogs_.savePath = (user / "My Bass").string();
  ClickButton("saveAs");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "My Bass"; }));
  const std::string mine = Contents(user / "My Bass.rk3patch");
  ASSERT_FALSE(mine.empty());

  for (const auto& [nameLines, shown] : {std::pair<std::string, std::string>{"", "Untitled"},
                                         {"patchName Round Bass\n", "Round Bass"}}) {
    std::string other = Rk3::kVoicePatch;
    other.replace(other.find("inGain={5}"), 10, "inGain={3}");
    const std::string midi = "midiSettings 2 1 128 0 0\n";
    std::vector<std::uint8_t> state = Rk3::StateOf(other, nameLines, midi);
    if (nameLines.empty()) {
      const std::string v2 = "QRK3STATE 2 " + std::to_string(other.size()) + " " +
                             std::to_string(midi.size()) + "\n" + other + midi;
      state.assign(v2.begin(), v2.end());
    }
    ASSERT_EQ(host_.SetChunk(state), static_cast<VstIntPtr>(state.size()));
    ASSERT_TRUE(WaitFor([&] {
      return PatchText().find("inGain = {3,") != std::string::npos &&
             Eval("return S.pendingPatch == nil") == "true";
    }));
    EXPECT_EQ(Eval("return (require('app').patchTitle())"), shown);
    EXPECT_EQ(Eval("return tostring(require('app').modified)"), "false");

    dialogs_.savePath.clear();  // the user cancels the dialog
    dialogs_.saveStart.clear();
    ClickButton("save");
    ASSERT_TRUE(WaitFor([&] { return !dialogs_.saveStart.empty(); })) << "Save asks";
    EXPECT_EQ(dialogs_.saveStart, (user / (shown + ".rk3patch")).string());
    EXPECT_EQ(Contents(user / "My Bass.rk3patch"), mine);
    // Back to the user's file for the next round.
    dialogs_.openPath = (user / "My Bass.rk3patch").string();
    ClickButton("open");
    ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "My Bass"; }));
  }
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front();
}

// A host state names a user's file that need not hold the state's patch (a
// project from someone else, or one older than the file). Save writes that
// file straight away only when it holds the state's patch and the state had
// no unsaved changes; otherwise the header marks the patch unsaved (and so
// does the state saved back) and Save opens the save dialog at that file,
// whose bytes stay until the user confirms it and its replacement. A file
// this instance saved keeps the plain Save, also after undo across an open.
TEST_F(Rk3PatchFilesTest, SaveWritesAFileAStateNamesOnlyWhenItHoldsTheStatesPatch) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  fs::create_directories(user);
  const fs::path lead = user / "My Lead.rk3patch";
  const std::string myLead = Rk3::kVoicePatch;
  std::string foreignPad = Rk3::kVoicePatch;
  foreignPad.replace(foreignPad.find("inGain={5}"), 10, "inGain={3}");
  const std::string marked = "patchName Foreign Pad\npatchFile " + lead.string() + "\n";

  struct Case {
    std::string fileText;
    std::string stateLines;
    bool asks;
  };
  const Case cases[] = {
      {myLead, marked, true},                           // the file holds another patch
      {foreignPad, marked + "patchUnsaved 1\n", true},  // the state had unsaved changes
      {foreignPad, marked, false},                      // the file holds the state's patch
  };
  float gain = 0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateLines + (c.fileText == myLead ? "(file: My Lead)" : "(file: Foreign Pad)"));
    std::ofstream(lead, std::ios::binary | std::ios::trunc) << c.fileText;
    const std::string loads = Eval("return S.loadCount");
    const std::vector<std::uint8_t> state = Rk3::StateOf(foreignPad, c.stateLines, "");
    ASSERT_EQ(host_.SetChunk(state), static_cast<VstIntPtr>(state.size()));
    ASSERT_TRUE(WaitFor([&] {
      return Eval("return S.loadCount") != loads && Eval("return S.pendingPatch == nil") == "true";
    }));
    ASSERT_NE(PatchText().find("inGain = {3,"), std::string::npos);
    EXPECT_EQ(Eval("return (require('app').patchTitle())"), "Foreign Pad");
    EXPECT_TRUE(WaitFor([&] {
      return Eval("return tostring(require('app').modified)") == (c.asks ? "true" : "false");
    }));
    const std::vector<std::uint8_t> chunk = host_.GetChunk();
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()).find("patchUnsaved 1\n") != std::string::npos,
              c.asks)
        << "the state saved back keeps the mark";

    dialogs_.savePath.clear();  // the user cancels the dialog
    dialogs_.saveStart.clear();
    const size_t boxes = dialogs_.boxes.size();
    ClickButton("save");
    if (c.asks) {
      ASSERT_TRUE(
          WaitFor([&] { return !dialogs_.saveStart.empty() || Contents(lead) != c.fileText; }));
      EXPECT_EQ(Contents(lead), c.fileText) << "Save wrote over the file";
      ASSERT_EQ(dialogs_.saveStart, lead.string()) << "Save asks, starting at the file";
      // The user confirms the file, and then its replacement.
      dialogs_.savePath = lead.string();
      ClickButton("save");
      ASSERT_TRUE(WaitFor([&] { return Contents(lead) == PatchText(); }));
      ASSERT_EQ(dialogs_.boxes.size(), boxes + 1);
      EXPECT_NE(dialogs_.boxes.back().find("\"My Lead\" already exists. Replace it?"),
                std::string::npos)
          << dialogs_.boxes.back();
    } else {
      ASSERT_TRUE(WaitFor([&] { return Contents(lead) == PatchText(); }));
      EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked for a name";
    }
    EXPECT_TRUE(
        WaitFor([&] { return Eval("return tostring(require('app').modified)") == "false"; }));
    EXPECT_EQ(Eval("return (require('app').patchTitle())"), "My Lead");

    // Saved by this instance: a change is saved without asking.
    gain += 0.1f;
    host_.SetParameter(4, gain);
    ASSERT_TRUE(WaitFor([&] {
      host_.Render({512});
      return Eval("return tostring(require('app').modified)") == "true";
    }));
    dialogs_.saveStart.clear();
    ClickButton("save");
    ASSERT_TRUE(WaitFor([&] { return Contents(lead) == PatchText(); }));
    EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked for a name";
  }

  // Undo across an open brings back an unconfirmed file with its question.
  std::ofstream(lead, std::ios::binary | std::ios::trunc) << myLead;
  const std::vector<std::uint8_t> state = Rk3::StateOf(foreignPad, marked, "");
  ASSERT_EQ(host_.SetChunk(state), static_cast<VstIntPtr>(state.size()));
  ASSERT_TRUE(WaitFor([&] { return Eval("return tostring(require('app').modified)") == "true"; }));
  const fs::path other = user / "Other.rk3patch";
  std::ofstream(other, std::ios::binary) << Rk3::kVoicePatch;
  dialogs_.openPath = other.string();
  ClickButton("open");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "Other"; }));
  ClickButton("undo");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "Foreign Pad"; }));
  EXPECT_TRUE(WaitFor([&] { return Eval("return tostring(require('app').modified)") == "true"; }));
  dialogs_.savePath.clear();
  dialogs_.saveStart.clear();
  ClickButton("save");
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.saveStart.empty(); })) << "Save asks";
  EXPECT_EQ(dialogs_.saveStart, lead.string());
  EXPECT_EQ(Contents(lead), myLead);
}

// The standalone's autosave names the patch's file, which may hold another
// patch since (saved as "My Lead" from the plug-in in a host, say). After
// the restore at start, Save then opens the save dialog at that file, whose
// bytes stay; a file that holds the autosaved patch is saved without asking.
// (The plug-in plays the standalone here for its autosave's restore.)
TEST_F(Rk3PatchFilesTest, AfterAnAutosaveRestoreSaveAsksWhenItsFileHoldsAnotherPatch) {
  const fs::path folder = data_ / "Kestrune Audio" / "Quorvane RK-3";
  const fs::path lead = folder / "Patches" / "My Lead.rk3patch";
  fs::create_directories(lead.parent_path());
  const std::string myLead = Rk3::kVoicePatch;
  std::string autosaved = Rk3::kVoicePatch;
  autosaved.replace(autosaved.find("inGain={5}"), 10, "inGain={3}");
  for (const bool fileHoldsIt : {false, true}) {
    SCOPED_TRACE(fileHoldsIt ? "the file holds the autosaved patch" : "the file holds another");
    const std::string fileText = fileHoldsIt ? autosaved : myLead;
    std::ofstream(lead, std::ios::binary | std::ios::trunc) << fileText;
    std::ofstream(folder / "Autosave.rk3patch", std::ios::binary | std::ios::trunc) << autosaved;
    std::ofstream(folder / "Autosave.rk3patch.name", std::ios::binary | std::ios::trunc)
        << lead.string() << "\nMy Lead\n0";
    const std::string loads = Eval("return S.loadCount");
    ASSERT_EQ(Eval("ZYQ_IS_STANDALONE = true S.restoreAutosave() S.releaseAutosaveLock() "
                   "ZYQ_IS_STANDALONE = false return 1"),
              "1");
    ASSERT_TRUE(WaitFor([&] {
      return Eval("return S.loadCount") != loads && Eval("return S.pendingPatch == nil") == "true";
    }));
    ASSERT_NE(PatchText().find("inGain = {3,"), std::string::npos);
    EXPECT_EQ(Eval("return (require('app').patchTitle())"), "My Lead");
    EXPECT_TRUE(WaitFor([&] {
      return Eval("return tostring(require('app').modified)") == (fileHoldsIt ? "false" : "true");
    }));

    dialogs_.savePath.clear();  // the user cancels the dialog
    dialogs_.saveStart.clear();
    ClickButton("save");
    if (fileHoldsIt) {
      ASSERT_TRUE(WaitFor([&] { return Contents(lead) == PatchText(); }));
      EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked for a name";
    } else {
      ASSERT_TRUE(
          WaitFor([&] { return !dialogs_.saveStart.empty() || Contents(lead) != fileText; }));
      EXPECT_EQ(Contents(lead), fileText) << "Save wrote over the file";
      EXPECT_EQ(dialogs_.saveStart, lead.string()) << "Save asks, starting at the file";
    }
  }
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front();
}

// Save writes the patch's file only while it still has the bytes this
// instance last read or wrote there (or is gone). Another instance or
// program that wrote the file since, before or after a host's restore (also
// an edit that keeps its size and Adler-32 sum), makes the header mark the
// patch unsaved and Save open the save dialog at that file, whose bytes stay
// until the user confirms. A hand-written file that
// nobody changed comes back from the host's state saved, and saves plainly.
TEST_F(Rk3PatchFilesTest, SaveWritesThePatchsFileOnlyWhileItHoldsWhatThisInstanceSawThere) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  const fs::path lead = user / "My Lead.rk3patch";
  std::string theirs = Rk3::kVoicePatch;
  theirs.replace(theirs.find("inGain={5}"), 10, "inGain={2}");
  // The other writer's save lands between this instance's read and its Save.
  const auto writtenElsewhere = [&] {
    std::ofstream(lead, std::ios::binary | std::ios::trunc) << theirs;
  };
  // Save, the user cancelling any dialog: whether it asked. (A save puts a
  // new file in place: another inode, even for the same bytes.)
  const auto inode = [&] {
    struct stat info {};
    return ::stat(lead.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  const auto saveAsks = [&] {
    dialogs_.savePath.clear();
    dialogs_.saveStart.clear();
    const ino_t before = inode();
    ClickButton("save");
    EXPECT_TRUE(WaitFor([&] { return !dialogs_.saveStart.empty() || inode() != before; }));
    return !dialogs_.saveStart.empty();
  };
  const auto unsaved = [&] { return Eval("return tostring(require('app').modified)") == "true"; };

  dialogs_.savePath = lead.string();
  ClickButton("saveAs");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "My Lead"; }));
  const std::string mine = PatchText();
  ASSERT_EQ(Contents(lead), mine);

  // The user confirms the file and its replacement in Save As: written,
  // and Save is plain again.
  const auto confirmReplacement = [&] {
    dialogs_.savePath = lead.string();
    ClickButton("save");
    ASSERT_TRUE(WaitFor([&] { return Contents(lead) == mine; }));
    EXPECT_NE(dialogs_.boxes.back().find("\"My Lead\" already exists. Replace it?"),
              std::string::npos)
        << dialogs_.boxes.back();
    EXPECT_TRUE(WaitFor([&] { return !unsaved(); }));
    EXPECT_FALSE(saveAsks());
  };

  // Written by another since this instance saved it.
  writtenElsewhere();
  ASSERT_TRUE(saveAsks()) << "Save wrote over the other's file";
  EXPECT_EQ(Contents(lead), theirs);
  EXPECT_EQ(dialogs_.saveStart, lead.string());
  EXPECT_TRUE(WaitFor(unsaved));
  EXPECT_TRUE(WaitFor([&] { return UnsavedMarkPainted(); }));
  Rk3::SaveScreenshot(window_.Capture(), "rk3_save_found_the_file_changed");
  confirmReplacement();
  // Another program's edit that keeps the size and the Adler-32 sum of the
  // bytes: "12" made "21" in one value, "21" made "12" in another. Save
  // asks all the same, and the file keeps the edit until the user confirms.
  const std::optional<std::string> edit = Quorvane::test::WithDigitsSwapped(mine);
  ASSERT_TRUE(edit.has_value());
  const std::string& swapped = *edit;
  std::ofstream(lead, std::ios::binary | std::ios::trunc) << swapped;
  ASSERT_TRUE(saveAsks()) << "Save wrote over the other's edit";
  EXPECT_EQ(Contents(lead), swapped);
  EXPECT_EQ(dialogs_.saveStart, lead.string());
  EXPECT_TRUE(WaitFor(unsaved));
  EXPECT_TRUE(WaitFor([&] { return UnsavedMarkPainted(); }));
  confirmReplacement();
  // A file that is gone is written again without asking.
  fs::remove(lead);
  EXPECT_FALSE(saveAsks());
  EXPECT_EQ(Contents(lead), mine);

  // A hand-written file (other bytes than the engine writes) opened, the
  // project saved and reopened: shown saved, saved without asking.
  std::ofstream(lead, std::ios::binary | std::ios::trunc) << Rk3::kVoicePatch;
  dialogs_.openPath = lead.string();
  ClickButton("open");
  ASSERT_TRUE(WaitFor([&] { return PatchText() != mine && PatchText() != Rk3::kVoicePatch; }));
  const std::vector<std::uint8_t> project = host_.GetChunk();
  const auto reopen = [&] {
    const std::string loads = Eval("return S.loadCount");
    ASSERT_EQ(host_.SetChunk(project), static_cast<VstIntPtr>(project.size()));
    ASSERT_TRUE(WaitFor([&] {
      return Eval("return S.loadCount") != loads && Eval("return S.pendingPatch == nil") == "true";
    }));
    ASSERT_EQ(Eval("return (require('app').patchTitle())"), "My Lead");
  };
  reopen();
  Rk3::IdleFor(host_, 1200);
  EXPECT_FALSE(unsaved());
  EXPECT_FALSE(UnsavedMarkPainted());
  EXPECT_FALSE(saveAsks()) << "Save asked over the hand-written file nobody changed";
  EXPECT_EQ(Contents(lead), PatchText());

  // Written by another after the project was reopened.
  std::ofstream(lead, std::ios::binary | std::ios::trunc) << Rk3::kVoicePatch;
  reopen();
  writtenElsewhere();
  EXPECT_TRUE(saveAsks()) << "Save wrote over the other's file";
  EXPECT_EQ(Contents(lead), theirs);
  EXPECT_EQ(dialogs_.saveStart, lead.string());
  EXPECT_TRUE(WaitFor(unsaved));
}

// Another program's save that came as Save replaced the patch's file, and
// could not be put back (the second exchange fails): the patch is in its
// file and shows saved, a message box says so and names the hidden file that
// keeps the other program's save, which stays whole; the next Save is plain.
TEST_F(Rk3PatchFilesTest, ASaveThatKeptAnotherProgramsFileAsideSaysWhere) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  const fs::path lead = user / "My Lead.rk3patch";
  fs::create_directories(user);
  // Other bytes than the engine writes of the same patch.
  std::ofstream(lead, std::ios::binary) << Rk3::kVoicePatch;
  dialogs_.openPath = lead.string();
  ClickButton("open");
  ASSERT_TRUE(WaitFor(
      [&] { return Eval("return S.patchName") == "My Lead" && PatchText() != Rk3::kVoicePatch; }));
  std::string theirs = Rk3::kVoicePatch;
  theirs.replace(theirs.find("inGain={5}"), 10, "inGain={2}");
  int exchanges = 0;
  struct FailingPutBack {
    explicit FailingPutBack(std::function<void()> theirSave, int& exchanges) {
      Quorvane::PatchFiles::SetRenameWithFlagsForTesting(
          [theirSave, &exchanges](const std::string& from, const std::string& to, unsigned flags) {
            if (flags == RENAME_EXCHANGE && ++exchanges == 2) {
              errno = EIO;
              return -1;
            }
            if (flags == RENAME_EXCHANGE) theirSave();
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
          });
    }
    ~FailingPutBack() { Quorvane::PatchFiles::SetRenameWithFlagsForTesting({}); }
  };
  const size_t boxes = dialogs_.boxes.size();
  {
    FailingPutBack putBack(
        [&] {
          std::ofstream(user / "their save", std::ios::binary) << theirs;
          fs::rename(user / "their save", lead);
        },
        exchanges);
    dialogs_.savePath.clear();
    dialogs_.saveStart.clear();
    ClickButton("save");
    ASSERT_TRUE(WaitFor([&] { return dialogs_.boxes.size() > boxes; })) << "nothing was said";
  }
  EXPECT_EQ(exchanges, 2);
  EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked";
  EXPECT_EQ(Contents(lead), PatchText());
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(user)) {
    if (entry.path() != lead) others.push_back(entry.path());
  }
  ASSERT_EQ(others.size(), 1u) << "the other program's file was deleted, or more was left";
  EXPECT_EQ(Contents(others[0]), theirs);
  EXPECT_EQ(dialogs_.boxes.back(),
            "Save Patch: This patch was saved as \"" + lead.string() +
                "\", but another program saved that file at the same moment and its file could "
                "not be put back (" +
                std::strerror(EIO) + "). The other program's file was kept, hidden, as \"" +
                others[0].string() + "\".");
  EXPECT_TRUE(WaitFor([&] { return Eval("return tostring(require('app').modified)") == "false"; }));

  // The next Save writes the file without asking and says nothing.
  struct stat before {};
  ASSERT_EQ(::stat(lead.c_str(), &before), 0);
  ClickButton("save");
  EXPECT_TRUE(WaitFor([&] {
    struct stat now {};
    return ::stat(lead.c_str(), &now) == 0 && now.st_ino != before.st_ino;
  })) << "not written";
  EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked";
  EXPECT_EQ(dialogs_.boxes.size(), boxes + 1);
  EXPECT_EQ(Contents(lead), PatchText());
  EXPECT_EQ(Contents(others[0]), theirs);
}

// Save As asks before it replaces anything at the chosen name that is a
// file, whatever its size or mode, and leaves it as it was unless the user
// says yes; a folder, a FIFO, a link to a device and a link that leads
// nowhere are never replaced: a message says why.
TEST_F(Rk3PatchFilesTest, SaveAsAsksBeforeReplacingAnyFileAndLeavesAnythingElseAlone) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  fs::create_directories(user);
  const auto sparse = [](std::uintmax_t size) {
    return [size](const fs::path& p) {
      std::ofstream(p, std::ios::binary) << "";
      fs::resize_file(p, size);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* says;  // the question, or why nothing is replaced
  };
  const Case cases[] = {
      {"Huge", sparse(std::uintmax_t{1} << 30), "\"Huge\" already exists. Replace it?"},
      {"Just Too Large", sparse((std::uintmax_t{64} << 20) + 1),
       "\"Just Too Large\" already exists. Replace it?"},
      {"Nobody May Read",
       [](const fs::path& p) {
         std::ofstream(p) << Rk3::kVoicePatch;
         fs::permissions(p, fs::perms::none);
       },
       "\"Nobody May Read\" already exists. Replace it?"},
      {"Plain", [](const fs::path& p) { std::ofstream(p) << Rk3::kVoicePatch; },
       "\"Plain\" already exists. Replace it?"},
      {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "A FIFO is in the way; only a patch file is replaced."},
      {"Device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "A link to a device is in the way; only a patch file is replaced."},
      {"Dangling", [&](const fs::path& p) { fs::create_symlink(user / "missing", p); },
       "A link that leads nowhere is in the way."},
      {"Folder", [](const fs::path& p) { fs::create_directory(p); },
       "A folder of that name is in the way."},
  };
  const auto describe = [](const fs::path& p) {
    std::error_code ignored;
    const fs::file_status status = fs::symlink_status(p, ignored);
    const bool file = fs::is_regular_file(status);
    return std::to_string(static_cast<int>(status.type())) + " " +
           std::to_string(file ? fs::file_size(p) : 0) + " " +
           std::to_string(static_cast<int>(status.permissions()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = user / (std::string(c.name) + ".rk3patch");
    c.make(path);
    const std::string before = describe(path);
    const bool question = std::string(c.says).find("Replace it?") != std::string::npos;
    // The user says no (or reads why): the entry stays as it was.
    dialogs_.answer = false;
    dialogs_.savePath = path.string();
    size_t boxes = dialogs_.boxes.size();
    ClickButton("saveAs");
    ASSERT_TRUE(WaitFor([&] { return dialogs_.boxes.size() > boxes || describe(path) != before; }));
    EXPECT_EQ(describe(path), before) << "replaced without a question";
    ASSERT_EQ(dialogs_.boxes.size(), boxes + 1);
    EXPECT_NE(dialogs_.boxes.back().find(c.says), std::string::npos) << dialogs_.boxes.back();
    Rk3::IdleFor(host_, 100);
    EXPECT_EQ(describe(path), before);
    if (!question) continue;
    // The user says yes: the file holds the patch.
    dialogs_.answer = true;
    boxes = dialogs_.boxes.size();
    ClickButton("saveAs");
    ASSERT_TRUE(WaitFor([&] { return Contents(path) == PatchText(); }));
    EXPECT_EQ(dialogs_.boxes.size(), boxes + 1);
  }
}

// Undo across an open shows the earlier patch under its own file: Save
// writes that file, never the one opened after it; redo shows the opened
// file's name again.
// A host state naming a file whose name is not UTF-8 shows the name with
// U+FFFD; its Save asks in a dialog that starts at that name made valid
// (the toolkit takes nothing else), and the file itself stays as it was.
TEST_F(Rk3PatchFilesTest, SaveOfAStatesFileNamedInOtherBytesAsksAtAValidName) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  fs::create_directories(user);
  const fs::path lead = user / "Lead \xE9t\xE9.rk3patch";  // Latin-1
  std::ofstream(lead, std::ios::binary) << Rk3::kVoicePatch;
  std::string foreignPad = Rk3::kVoicePatch;
  foreignPad.replace(foreignPad.find("inGain={5}"), 10, "inGain={3}");
  const std::vector<std::uint8_t> state =
      Rk3::StateOf(foreignPad, "patchName Pad \xE9t\xE9\npatchFile " + lead.string() + "\n", "");
  ASSERT_EQ(host_.SetChunk(state), static_cast<VstIntPtr>(state.size()));
  ASSERT_TRUE(WaitFor([&] { return PatchText().find("inGain = {3,") != std::string::npos; }));
  EXPECT_EQ(Eval("return (require('app').patchTitle())"), "Pad " + r + "t" + r);

  dialogs_.savePath.clear();  // the user cancels the dialog
  ClickButton("save");
  ASSERT_TRUE(WaitFor([&] { return !dialogs_.saveStart.empty(); }));
  EXPECT_EQ(dialogs_.saveStart, (user / ("Lead " + r + "t" + r + ".rk3patch")).string());
  EXPECT_EQ(Contents(lead), Rk3::kVoicePatch);
}

TEST_F(Rk3PatchFilesTest, UndoAndRedoAcrossAnOpenKeepSaveOnTheShownPatchsFile) {
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  const fs::path alpha = user / "Alpha.rk3patch";
  const fs::path beta = user / "Beta.rk3patch";
  dialogs_.savePath = alpha.string();
  ClickButton("saveAs");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "Alpha"; }));
  const std::string alphaText = Contents(alpha);
  ASSERT_EQ(alphaText, PatchText());

  std::ofstream(beta, std::ios::binary) << Rk3::kVoicePatch;
  const std::string betaBytes = Contents(beta);
  dialogs_.openPath = beta.string();
  ClickButton("open");
  ASSERT_TRUE(WaitFor([&] { return Eval("return S.patchName") == "Beta"; }));
  const std::string betaText = PatchText();
  ASSERT_NE(betaText, alphaText);

  ClickButton("undo");
  ASSERT_TRUE(WaitFor([&] { return PatchText() == alphaText; }));
  EXPECT_TRUE(WaitFor([&] { return Eval("return (require('app').patchTitle())") == "Alpha"; }));
  EXPECT_EQ(Eval("return tostring(require('app').modified)"), "false");
  EXPECT_EQ(Eval("return S.fileOfShownPatch()"), alpha.string());

  // Save writes the shown patch to Alpha without asking; Beta stays.
  dialogs_.savePath.clear();
  dialogs_.saveStart.clear();
  fs::remove(alpha);
  ClickButton("save");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(alpha); }));
  EXPECT_EQ(Contents(alpha), alphaText);
  EXPECT_EQ(Contents(beta), betaBytes);
  EXPECT_TRUE(dialogs_.saveStart.empty()) << "Save asked for a name";

  ClickButton("redo");
  ASSERT_TRUE(WaitFor([&] { return PatchText() == betaText; }));
  EXPECT_TRUE(WaitFor([&] { return Eval("return (require('app').patchTitle())") == "Beta"; }));
  EXPECT_EQ(Eval("return tostring(require('app').modified)"), "false");
  EXPECT_EQ(Eval("return S.fileOfShownPatch()"), beta.string());
  Rk3::IdleFor(host_, 500);
  EXPECT_FALSE(UnsavedMarkPainted());
  EXPECT_TRUE(dialogs_.boxes.empty()) << dialogs_.boxes.front();
}

// A folder tree deeper than the browser goes ends its section with the row
// that says not all is shown, in whichever section was cut; a link at the
// bound to a folder shown elsewhere cuts nothing.
TEST_F(Rk3PatchFilesTest, ATreeCutAtItsDepthBoundEndsItsSectionWithTheTooManyRow) {
  const std::string tooMany = "Too many patches: not all are shown";
  // A patch nine folder levels below top, one level more than the browser
  // shows.
  const auto makeDeep = [](const fs::path& top) {
    fs::path deep = top;
    for (int level = 1; level <= 9; ++level) deep /= "Level " + std::to_string(level);
    fs::create_directories(deep);
    std::ofstream(deep / "Deep.rk3patch") << Rk3::kVoicePatch;
  };
  const fs::path user = data_ / "Kestrune Audio" / "Quorvane RK-3" / "Patches";
  makeDeep(user);
  std::ofstream(user / "Shallow.rk3patch") << Rk3::kVoicePatch;

  ClickButton("patches");
  ASSERT_TRUE(WaitFor([&] { return RowOf("Round Bass").has_value(); }));
  EXPECT_EQ(SectionRows("User"), (std::vector<std::string>{"Level 1", "Shallow", tooMany}));
  const std::vector<std::string> factory = SectionRows("Factory");
  ASSERT_FALSE(factory.empty());
  EXPECT_EQ(std::count(factory.begin(), factory.end(), tooMany), 0);

  // The factory section's tree cut the same way (a deep folder in its place).
  fs::remove_all(user / "Level 1" / "Level 2");
  makeDeep(data_ / "Factory");
  EXPECT_EQ(Eval("local L = require('patch_library') local factoryFolder = L.factoryFolder "
                 "L.factoryFolder = function() return [==[" +
                 (data_ / "Factory").string() +
                 "]==] end "
                 "require('patch_browser').refresh() L.factoryFolder = factoryFolder return 1"),
            "1");
  EXPECT_EQ(SectionRows("Factory"), (std::vector<std::string>{"Level 1", tooMany}));
  EXPECT_EQ(SectionRows("User"), (std::vector<std::string>{"Level 1", "Shallow"}));

  // A link at the bound to a folder the section shows elsewhere leaves
  // nothing out: no row.
  fs::path eighth = user;
  for (int level = 1; level <= 8; ++level) eighth /= "Level " + std::to_string(level);
  fs::create_directories(eighth);
  fs::create_directories(user / "Shared");
  std::ofstream(user / "Shared" / "Pad.rk3patch") << Rk3::kVoicePatch;
  fs::create_symlink(user / "Shared", eighth / "Shared");
  EXPECT_EQ(Eval("require('patch_browser').refresh() return 1"), "1");
  EXPECT_EQ(SectionRows("User"), (std::vector<std::string>{"Level 1", "Shared", "Shallow"}));
}

TEST_F(Rk3PatchFilesTest, AReopenedEditorHasItsPatchBrowserAgain) {
  ClickButton("patches");
  ASSERT_TRUE(WaitFor([&] { return RowOf("Round Bass").has_value(); }));
  EXPECT_EQ(host_.Dispatch(effEditClose), 0);
  Rk3::HostWindow second{1200, 760};
  ASSERT_EQ(host_.Dispatch(effEditOpen, 0, 0, second.handle()), 1);
  ASSERT_TRUE(WaitFor([&] { return Browser() != nullptr; }));
  EXPECT_TRUE(WaitFor([&] { return RowOf("Round Bass").has_value(); }))
      << "the browser shows as it did when the editor closed";
}

}  // namespace
