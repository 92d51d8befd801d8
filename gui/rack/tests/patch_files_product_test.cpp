// Patch files through the product's scripts, with the real engine and the
// staged product folder, set up in the shell's order: opening a patch file
// (one undo step, whose undo and redo bring back the shown patch's file),
// saving it back byte for byte, a refused open that keeps the running
// patch, failing saves, a save that kept another program's file aside and
// says where, the unsaved mark, and the standalone's autosave when
// its file is garbage, its name record and lock, the MIDI part's problem
// report and the patch browser's folder walk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <crypto++/sha.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/patch_files.h"
#include "document/tests/support/fingerprints.h"
#include "engine/facade/synth.h"
#include "engine/facade/tests/support/voice_patch.h"
#include "gui/rack/script/product_script_api.h"
#include "plugin/script/synth_controller.h"
#include "script/lua_state.h"

namespace {

using Quorvane::test::OldFingerprint;

namespace fs = std::filesystem;
using Quorvane::Synth;

const std::string kProductFolder =
    std::string(QUORVANE_STAGE_ROOT) + "/Kestrune Audio/Quorvane RK-3";
const std::string kFactoryPatch = kProductFolder + "/Patches/Factory/Basses/Round Bass.rk3patch";
const std::string kGrowlBass = kProductFolder + "/Patches/Factory/Basses/Growl Bass.rk3patch";
const std::string kEightStepRun =
    kProductFolder + "/Patches/Factory/Sequences/Eight Step Run.rk3patch";

// What the product wrote to stderr: the toolkit's own assertion lines (a
// debug build prints one per component touched off the message thread) left
// out, so that a bound on the product's output holds in every build.
std::string ProductLines(const std::string& log) {
  std::string kept;
  std::size_t from = 0;
  while (from < log.size()) {
    std::size_t end = log.find('\n', from);
    end = end == std::string::npos ? log.size() : end + 1;
    if (log.compare(from, 22, "JUCE Assertion failure") != 0) kept.append(log, from, end - from);
    from = end;
  }
  return kept;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A fingerprint as the name records carry them (of the autosaved patch, and
// of the patch's file as last read or written): the length and SHA-256 of
// the bytes.
std::string Fingerprint(const std::string& text) {
  CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                     text.size());
  std::string hex;
  for (const CryptoPP::byte b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
    hex += two;
  }
  return std::to_string(text.size()) + " " + hex;
}

// A fresh user data folder per test.
struct DataFolder {
  DataFolder() {
    char name[] = "/tmp/patch_files_product_test.XXXXXX";
    path = ::mkdtemp(name);
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path user() const { return path / "Kestrune Audio" / "Quorvane RK-3" / "Patches"; }
  fs::path autosave() const {
    return path / "Kestrune Audio" / "Quorvane RK-3" / "Autosave.rk3patch";
  }
  fs::path path;
};

struct Instance {
  explicit Instance(const std::string& prologue = "") {
    setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
    Quorvane::InstallProductScriptApi();
    lua_State* L = controller.GetLuaState();
    {
      zyq::ScopedLuaLock hold(controller.GetLuaLock());
      synth.DoSpecialRequest(Synth::kRequestInstallScript, L, nullptr);
    }
    if (!prologue.empty()) Eval(prologue + " return 1");
    controller.Init(&synth, nullptr, nullptr);
  }
  ~Instance() { controller.Close(); }

  // tostring of the chunk's first result, or "<error: ...>".
  std::string Eval(const std::string& chunk) {
    const zyq::LuaChunkResult r =
        zyq::LuaRunChunkLocked(controller.GetLuaState(), controller.GetLuaLock(),
                               ("local S = package.loaded.synth_controller "
                                "return tostring((function() " +
                                chunk + " end)())")
                                   .c_str());
    if (r.error || r.values.empty() || r.values[0].kind != LUA_TSTRING) return "<error>";
    return r.values[0].text;
  }
  std::string PatchText() { return Eval("return (synth.specialRequestReturningString(2300))"); }
  int Loads() { return std::stoi(Eval("return S.loadCount")); }
  // Waits until the controller's idle work has run the load asked for.
  bool WaitForLoad(int before) {
    for (int i = 0; i < 500; ++i) {
      if (Loads() > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Open(const std::string& path) {
    const int before = Loads();
    const std::string result =
        Eval("return select(2, S.openPatchFile([==[" + path + "]==])) or 'ok'");
    if (result == "ok" && !WaitForLoad(before)) return "<no load>";
    return result;
  }
  std::string Save(const std::string& path) {
    return Eval("return select(2, S.savePatchFile([==[" + path + "]==])) or 'ok'");
  }

  Synth synth;
  ZyqSynthController controller{(kProductFolder + "/support.lua").c_str(), nullptr};
};

TEST(PatchFilesProduct, OpenThenSaveRoundTripsThePatchTextByteForByte) {
  DataFolder data;
  Instance a;
  const std::string before = a.PatchText();
  ASSERT_EQ(a.Open(kFactoryPatch), "ok");
  const std::string opened = a.PatchText();
  EXPECT_NE(opened, before);
  EXPECT_EQ(a.Eval("return S.patchName"), "Round Bass");
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");

  const fs::path first = data.user() / "First.rk3patch";
  ASSERT_EQ(a.Save(first), "ok");
  EXPECT_TRUE(fs::is_directory(data.user())) << "the user folder is made on first use";
  EXPECT_EQ(Contents(first), opened) << "a patch file is the running patch's text";
  EXPECT_EQ(a.Eval("return S.patchName"), "First");

  // Open what was saved in a fresh instance and save again: the same bytes.
  Instance b;
  ASSERT_EQ(b.Open(first), "ok");
  const fs::path second = data.user() / "Second.rk3patch";
  ASSERT_EQ(b.Save(second), "ok");
  EXPECT_EQ(Contents(second), Contents(first));
  EXPECT_EQ(b.PatchText(), opened);
}

TEST(PatchFilesProduct, AnOpenIsOneUndoStep) {
  DataFolder data;
  Instance a;
  const std::string before = a.PatchText();
  EXPECT_EQ(a.Eval("return quorvaneSynth.undoRedoManager:HasUndoItems()"), "false");
  ASSERT_EQ(a.Open(kFactoryPatch), "ok");
  const std::string opened = a.PatchText();
  EXPECT_EQ(a.Eval("local items = quorvaneSynth.undoRedoManager:GetUndoItemList() return #items"),
            "1");
  EXPECT_EQ(a.Eval("quorvaneSynth.undoRedoManager:Undo() return 1"), "1");
  EXPECT_EQ(a.PatchText(), before);
  EXPECT_EQ(a.Eval("quorvaneSynth.undoRedoManager:Redo() return 1"), "1");
  EXPECT_EQ(a.PatchText(), opened);
}

TEST(PatchFilesProduct, ARefusedOpenKeepsTheRunningPatchAndReportsWhy) {
  DataFolder data;
  Instance a;
  ASSERT_EQ(a.Open(kFactoryPatch), "ok");
  const std::string running = a.PatchText();
  fs::create_directories(data.user());

  // Text the document refuses: loaded, refused, reported, nothing changed.
  const fs::path garbage = data.user() / "Garbage.rk3patch";
  std::ofstream(garbage) << "this is { not a patch";
  ASSERT_EQ(a.Open(garbage), "ok");
  EXPECT_EQ(a.PatchText(), running);
  EXPECT_EQ(a.Eval("return S.finishedLoads[#S.finishedLoads].answer"), "0");
  EXPECT_NE(a.Eval("return S.finishedLoads[#S.finishedLoads].message"), "nil");
  EXPECT_EQ(a.Eval("return S.patchName"), "Round Bass");
  EXPECT_EQ(a.Eval("return #quorvaneSynth.undoRedoManager:GetUndoItemList()"), "1")
      << "a refused load leaves no undo step";

  // Files that are never read: too large, a folder, missing.
  const fs::path huge = data.user() / "Huge.rk3patch";
  std::ofstream(huge).close();
  fs::resize_file(huge, 64u * 1024u * 1024u + 1u);
  EXPECT_NE(a.Open(huge).find("64 MiB"), std::string::npos);
  EXPECT_NE(a.Open(data.user()), "ok");
  EXPECT_NE(a.Open(data.user() / "Missing.rk3patch"), "ok");
  EXPECT_EQ(a.PatchText(), running);
}

TEST(PatchFilesProduct, FailedSavesSayWhyAndLeaveTheOldFile) {
  DataFolder data;
  Instance a;
  fs::create_directories(data.user() / "Folder.rk3patch");
  EXPECT_NE(a.Save(data.user() / "Folder.rk3patch"), "ok");
  EXPECT_TRUE(fs::is_directory(data.user() / "Folder.rk3patch"));
  const fs::path file = data.user() / "File";
  std::ofstream(file) << "old";
  // A folder that cannot be made: its parent is a file (fails for root too).
  EXPECT_NE(a.Save(file / "Patch.rk3patch"), "ok");
  EXPECT_EQ(Contents(file), "old");
  EXPECT_EQ(a.Eval("return S.patchName"), "Untitled") << "a failed save names nothing";
}

TEST(PatchFilesProduct, TheUnsavedMarkFollowsChangesAndSaves) {
  DataFolder data;
  Instance a;
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");
  ASSERT_EQ(a.Open(kFactoryPatch), "ok");
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");
  // Undone, the running patch is no longer the file's.
  a.Eval("quorvaneSynth.undoRedoManager:Undo() return 1");
  EXPECT_EQ(a.Eval("return S.isModified()"), "true");
  EXPECT_EQ(a.Eval("return S.patchName"), "Round Bass");
  ASSERT_EQ(a.Save(data.user() / "Kept.rk3patch"), "ok");
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");
  // A host's state is what the host keeps: loaded, it counts as unchanged.
  const int before = a.Loads();
  a.Eval("S.requestPatchLoad(patchFiles.read([==[" + kFactoryPatch + "]==])) return 1");
  ASSERT_TRUE(a.WaitForLoad(before));
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");
  a.Eval("S.newPatch() return 1");
  ASSERT_TRUE(a.WaitForLoad(before + 1));
  EXPECT_EQ(a.Eval("return S.patchName"), "Untitled");
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");
  EXPECT_EQ(a.PatchText(), a.Eval("return S.defaultPatch"));
}

// Undo and redo across an open bring back the shown patch's name and file;
// a load step whose record is gone leaves no file, so Save asks.
TEST(PatchFilesProduct, UndoAcrossAnOpenShowsTheEarlierPatchsFile) {
  DataFolder data;
  Instance a;
  const fs::path alpha = data.user() / "Alpha.rk3patch";
  ASSERT_EQ(a.Save(alpha), "ok");
  const fs::path beta = data.user() / "Beta.rk3patch";
  std::ofstream(beta, std::ios::binary) << Contents(kFactoryPatch);
  ASSERT_EQ(a.Open(beta.string()), "ok");
  ASSERT_EQ(a.Eval("return S.patchName"), "Beta");

  a.Eval("S.historyStep('undo') return 1");
  EXPECT_EQ(a.PatchText(), Contents(alpha));
  EXPECT_EQ(a.Eval("return S.patchName"), "Alpha");
  EXPECT_EQ(a.Eval("return S.fileOfShownPatch()"), alpha.string());
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");

  a.Eval("S.historyStep('redo') return 1");
  EXPECT_EQ(a.Eval("return S.patchName"), "Beta");
  EXPECT_EQ(a.Eval("return S.fileOfShownPatch()"), beta.string());
  EXPECT_EQ(a.Eval("return S.isModified()"), "false");

  a.Eval("S.loadSteps = {} S.historyStep('undo') return 1");
  EXPECT_EQ(a.Eval("return S.patchName"), "Untitled");
  EXPECT_EQ(a.Eval("return tostring(S.fileOfShownPatch())"), "nil");
  EXPECT_EQ(a.Eval("return S.isModified()"), "true");
}

TEST(PatchFilesProduct, TheStandaloneMovesAGarbageAutosaveAsideAndSaysSo) {
  DataFolder data;
  fs::create_directories(data.autosave().parent_path());
  std::ofstream(data.autosave()) << "\x01\x02 garbage {{{";
  Instance a("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(a.WaitForLoad(0));
  EXPECT_FALSE(fs::exists(data.autosave()));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(data.autosave().parent_path())) {
    if (entry.path().filename().string().rfind("Autosave.rk3patch.broken-", 0) == 0) {
      ++kept;
      EXPECT_EQ(Contents(entry.path()), "\x01\x02 garbage {{{");
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(a.Eval("return #S.notices"), "1");
  EXPECT_NE(a.Eval("return S.notices[1].text").find("could not be loaded"), std::string::npos);
  EXPECT_EQ(a.PatchText(), a.Eval("return S.defaultPatch"));

  // The autosave then writes the running patch again.
  EXPECT_EQ(a.Eval("S.lastAutosaveText = nil S.autosave(true) return 1"), "1");
  EXPECT_EQ(Contents(data.autosave()), a.PatchText());
}

// An autosave that lands while an open still waits writes the new text under
// the old name; the next one must bring the name, or a restart brings the
// patch back as "Untitled".
TEST(PatchFilesProduct, TheAutosaveTakesTheNameOfALoadThatFinishedAfterItsText) {
  DataFolder data;
  Instance a("ZYQ_IS_STANDALONE = true");
  const int before = a.Loads();
  ASSERT_EQ(a.Eval("S.openPatchFile([==[" + kFactoryPatch + "]==]) S.autosave(true) return 1"),
            "1");
  ASSERT_TRUE(a.WaitForLoad(before));
  EXPECT_EQ(Contents(data.autosave()), a.PatchText());
  EXPECT_EQ(a.Eval("S.lastAutosaveTime = 0 S.autosave() return 1"), "1");
  // Its file's fingerprint, as the open read it, ends the record.
  EXPECT_EQ(Contents(data.autosave().string() + ".name"),
            kFactoryPatch + "\nRound Bass\n0\n" + Fingerprint(Contents(data.autosave())) + "\n" +
                Fingerprint(Contents(kFactoryPatch)));
  const std::string text = a.PatchText();
  a.controller.Close();

  // A restart restores it under its name, saved in its file (the record's
  // fingerprint is the autosaved patch's, and the file holds it).
  Instance b("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(b.WaitForLoad(0));
  EXPECT_EQ(b.Eval("return S.patchName"), "Round Bass");
  EXPECT_EQ(b.PatchText(), text);
  EXPECT_EQ(b.Eval("local p = S.shownPatch() return tostring(p.modified) .. '|' .. "
                   "tostring(p.unconfirmed) .. '|' .. p.path"),
            "false|false|" + kFactoryPatch);
}

// Save of the shown patch's file writes it only while it has the bytes this
// instance last read or wrote there. The standalone and a plug-in with one
// file open, either saving another patch there first: the other's Save asks
// (nothing written, the patch shown unsaved and unconfirmed), the writer's
// stays plain. A hand-written file nobody changed comes back from the
// standalone's autosave saved; written by another program after that
// restore, Save asks.
TEST(PatchFilesProduct, SaveWritesThePatchsFileOnlyWhileItHoldsWhatThisInstanceSawThere) {
  const auto plainSave = [](Instance& i, const fs::path& path) {
    return i.Eval("local ok, why, changed = S.savePatchFile([==[" + path.string() +
                  "]==], true) return changed and 'asks' or ok and 'ok' or why");
  };
  const std::string shown =
      "local p = S.shownPatch() return p.name .. '|' .. tostring(p.modified) .. '|' .. "
      "tostring(p.unconfirmed)";
  for (const bool standaloneWritesFirst : {true, false}) {
    SCOPED_TRACE(standaloneWritesFirst ? "the standalone saves first" : "the plug-in saves first");
    DataFolder data;
    fs::create_directories(data.user());
    const fs::path lead = data.user() / "My Lead.rk3patch";
    std::ofstream(lead, std::ios::binary) << Contents(kFactoryPatch);
    Instance standalone("ZYQ_IS_STANDALONE = true");
    Instance plugin;
    Instance& writer = standaloneWritesFirst ? standalone : plugin;
    Instance& other = standaloneWritesFirst ? plugin : standalone;
    ASSERT_EQ(writer.Open(lead), "ok");
    ASSERT_EQ(other.Open(lead), "ok");
    ASSERT_EQ(writer.Open(kGrowlBass), "ok");
    ASSERT_EQ(writer.Save(lead), "ok");  // Save As, replacing My Lead
    const std::string written = Contents(lead);
    ASSERT_TRUE(written == writer.PatchText());
    EXPECT_EQ(plainSave(other, lead), "asks");
    EXPECT_TRUE(Contents(lead) == written) << "Save wrote over the other's patch";
    EXPECT_EQ(other.Eval(shown), "My Lead|true|true");
    EXPECT_EQ(plainSave(writer, lead), "ok");
    EXPECT_TRUE(Contents(lead) == written);
  }

  DataFolder data;
  fs::create_directories(data.user());
  const fs::path lead = data.user() / "My Lead.rk3patch";
  // Other bytes than the engine writes of the same patch.
  const std::string handWritten = QuorvaneTest::kVoicePatch;
  std::ofstream(lead, std::ios::binary) << handWritten;
  {
    Instance first("ZYQ_IS_STANDALONE = true");
    ASSERT_EQ(first.Open(lead), "ok");
    ASSERT_NE(first.PatchText(), handWritten);
  }  // the close writes the autosave
  Instance second("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(second.WaitForLoad(0));
  EXPECT_EQ(second.Eval(shown), "My Lead|false|false");
  std::ofstream(lead, std::ios::binary | std::ios::trunc) << Contents(kGrowlBass);
  EXPECT_EQ(plainSave(second, lead), "asks");
  EXPECT_TRUE(Contents(lead) == Contents(kGrowlBass)) << "Save wrote over the other's patch";
  EXPECT_EQ(second.Eval(shown), "My Lead|true|true");
}

// A plain Save sees every change another program made to the patch's file
// since this instance opened it, up to the moment the new bytes replace it:
// "12" made "21" in one value and "21" made "12" in another (the size and
// Adler-32 of earlier fingerprints stay the same), a file of another size
// put at its name (refused by its size: never opened nor read, however
// large), or a write landing once the new bytes wait complete in the
// temporary file. Save then asks (the patch shown unsaved, its file
// unconfirmed) and the other's bytes stay. A file nobody changed, or one
// that is gone, is written without asking; so is one that still matches a
// fingerprint of earlier versions (from an older host state or autosave).
TEST(PatchFilesProduct, SaveSeesEveryChangeToThePatchsFileUntilItReplacesIt) {
  const std::string run = Contents(kEightStepRun);
  const std::optional<std::string> edit = Quorvane::test::WithDigitsSwapped(run);
  ASSERT_TRUE(edit.has_value());
  const std::string& swapped = *edit;
  ASSERT_EQ(OldFingerprint(swapped), OldFingerprint(run));
  ASSERT_NE(Fingerprint(swapped), Fingerprint(run));
  const auto put = [](const std::string& text) {
    return
        [text](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; };
  };
  const auto huge = [](const fs::path& p) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << "";
    fs::resize_file(p, Quorvane::PatchFiles::kLargestPatchFile);
  };
  const auto nothing = [](const fs::path&) {};
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before;  // after the open, before the Save
    std::function<void(const fs::path&)> during;  // once the temporary file is complete
    std::string seen;  // a fingerprint of the file taken as seen instead of the open's
    bool asks;
    std::string kept;  // when it asks: the bytes the file keeps (empty: the 64 MiB file)
  };
  const Case cases[] = {
      {"nobody changed it", nothing, nothing, "", false, ""},
      {"digits swapped", put(swapped), nothing, "", true, swapped},
      {"64 MiB of another size", huge, nothing, "", true, ""},
      {"digits swapped after the temporary file was written", nothing, put(swapped), "", true,
       swapped},
      {"removed", [](const fs::path& p) { fs::remove(p); }, nothing, "", false, ""},
      {"an old fingerprint of the file as it is", nothing, nothing, OldFingerprint(run), false, ""},
      {"an old fingerprint, another size since", put(run + "\n"), nothing, OldFingerprint(run),
       true, run + "\n"},
  };
  const std::string shown =
      "local p = S.shownPatch() return tostring(p.modified) .. '|' .. tostring(p.unconfirmed)";
  DataFolder data;
  Instance a;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = data.user() / std::to_string(index++);
    fs::create_directories(folder);
    const fs::path path = folder / "My Run.rk3patch";
    std::ofstream(path, std::ios::binary) << run;
    ASSERT_EQ(a.Open(path), "ok");
    if (!c.seen.empty()) a.Eval("S.patchFileFingerprint = '" + c.seen + "' return 1");
    c.before(path);
    // Opens and reads of the file from here on, by anyone.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    if (fs::exists(path)) {
      ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    int during = 0;
    Quorvane::PatchFiles::SetBeforeTheSeenCheckForTesting([&](const std::string& target) {
      ++during;
      EXPECT_EQ(target, path.string());
      c.during(target);
    });
    const std::string saved =
        a.Eval("local ok, why, changed = S.savePatchFile([==[" + path.string() +
               "]==], true) return changed and 'asks' or ok and 'ok' or why");
    Quorvane::PatchFiles::SetBeforeTheSeenCheckForTesting({});
    alignas(inotify_event) char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(during, 1) << "no check once the temporary file was complete";
    EXPECT_EQ(saved, c.asks ? "asks" : "ok");
    EXPECT_EQ(a.Eval(shown), c.asks ? "true|true" : "false|false");
    if (!c.asks) {
      EXPECT_TRUE(Contents(path) == a.PatchText());
    } else if (c.kept.empty()) {
      EXPECT_EQ(fs::file_size(path), Quorvane::PatchFiles::kLargestPatchFile);
      EXPECT_LT(opened, 0) << "the file of another size was opened or read";
    } else {
      EXPECT_TRUE(Contents(path) == c.kept) << "Save wrote over the other's change";
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left";
  }
}

// Another program's save that came as Save replaced the patch's file and
// could not be put back (the second exchange fails): this patch is in the
// file, so Save counts as done (shown saved, the next Save plain), and it
// gives a notice naming the hidden file that keeps the other program's save,
// which stays whole.
TEST(PatchFilesProduct, ASaveThatKeptAnotherProgramsFileAsideIsDoneAndSaysWhere) {
  DataFolder data;
  fs::create_directories(data.user());
  const fs::path lead = data.user() / "My Lead.rk3patch";
  // Other bytes than the engine writes of the same patch.
  std::ofstream(lead, std::ios::binary) << QuorvaneTest::kVoicePatch;
  const std::string theirs = Contents(kGrowlBass);
  Instance a;
  ASSERT_EQ(a.Open(lead), "ok");
  ASSERT_NE(a.PatchText(), QuorvaneTest::kVoicePatch);
  int exchanges = 0;
  Quorvane::PatchFiles::SetRenameWithFlagsForTesting(
      [&](const std::string& from, const std::string& to, unsigned flags) {
        if (flags == RENAME_EXCHANGE && ++exchanges == 2) {
          errno = EIO;
          return -1;
        }
        if (flags == RENAME_EXCHANGE) {
          const fs::path their = data.user() / "their save";
          std::ofstream(their, std::ios::binary) << theirs;
          fs::rename(their, lead);
        }
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
      });
  const std::string saved =
      a.Eval("local ok, why, changed = S.savePatchFile([==[" + lead.string() +
             "]==], true) return tostring(ok) .. '|' .. tostring(changed) .. '|' .. tostring(why)");
  Quorvane::PatchFiles::SetRenameWithFlagsForTesting({});
  EXPECT_EQ(exchanges, 2);
  EXPECT_TRUE(Contents(lead) == a.PatchText()) << "this patch is not in its file";
  std::vector<fs::path> others;
  for (const auto& entry : fs::directory_iterator(data.user())) {
    if (entry.path() != lead) others.push_back(entry.path());
  }
  ASSERT_EQ(others.size(), 1u) << "the other program's file was deleted, or more was left";
  EXPECT_TRUE(Contents(others[0]) == theirs);
  EXPECT_EQ(others[0].filename().string().rfind(".My Lead.rk3patch.tmp-", 0), 0u);
  EXPECT_EQ(saved, "true|nil|This patch was saved as \"" + lead.string() +
                       "\", but another program saved that file at the same moment and its file "
                       "could not be put back (" +
                       std::strerror(EIO) + "). The other program's file was kept, hidden, as \"" +
                       others[0].string() + "\".");
  EXPECT_EQ(a.Eval("local p = S.shownPatch() return p.name .. '|' .. tostring(p.modified) .. "
                   "'|' .. tostring(p.unconfirmed)"),
            "My Lead|false|false");
  EXPECT_EQ(a.Eval("return S.patchFileFingerprint"), Fingerprint(Contents(lead)));
  // The next Save writes the file without asking; the kept file stays.
  EXPECT_EQ(a.Eval("local ok, why, changed = S.savePatchFile([==[" + lead.string() +
                   "]==], true) return tostring(ok) .. '|' .. tostring(why) .. '|' .. "
                   "tostring(changed)"),
            "true|nil|nil");
  EXPECT_TRUE(Contents(others[0]) == theirs);
}

// The autosave's name record names the patch's file. At start, that file
// counts as holding the patch (Save writes it without asking) only when its
// text is the autosaved patch and the record had no unsaved changes;
// otherwise the name shows as unsaved and Save asks first (the editor's test
// clicks it). A record whose fingerprint is not the autosaved patch's (a kill
// between the autosave's two writes left a newer patch beside it) keeps its
// name but never claims the patch is saved; records of earlier versions,
// without a fingerprint or with fingerprints of size and Adler-32, are still
// read, and a file that still matches such a fingerprint counts as seen.
TEST(PatchFilesProduct, AnAutosavedFileCountsAsSavedOnlyWhenItHoldsTheAutosavedPatch) {
  DataFolder data;
  fs::create_directories(data.user());
  const fs::path lead = data.user() / "My Lead.rk3patch";
  const std::string roundBass = Contents(kFactoryPatch);
  const std::string growlBass = Contents(kGrowlBass);
  const std::string leadRecord = lead.string() + "\nMy Lead\n";
  struct Case {
    std::string what;
    std::string fileText;  // of My Lead
    std::string autosaved;
    std::string record;
    std::string shown;  // "<name>|<file>|<unsaved>|<Save asks>"
  };
  const std::string shownLead = "My Lead|" + lead.string() + "|";
  const Case cases[] = {
      {"the file holds another patch", growlBass, roundBass, leadRecord + "0",
       shownLead + "true|true"},
      {"the file holds it", roundBass, roundBass, leadRecord + "0", shownLead + "false|false"},
      {"unsaved changes", roundBass, roundBass, leadRecord + "1\n" + Fingerprint(roundBass),
       shownLead + "true|true"},
      {"a newer patch beside a record without a file", roundBass, growlBass,
       "\nRound Bass\n0\n" + Fingerprint(roundBass), "Round Bass|nil|true|false"},
      // A file of other bytes than the patch (written by hand) that nobody
      // changed since the record saw it: saved, also by the fingerprints of
      // earlier versions (size and Adler-32).
      {"a file nobody changed", roundBass + "\n", roundBass,
       leadRecord + "0\n" + Fingerprint(roundBass) + "\n" + Fingerprint(roundBass + "\n"),
       shownLead + "false|false"},
      {"a file nobody changed, a record of an earlier version", roundBass + "\n", roundBass,
       leadRecord + "0\n" + OldFingerprint(roundBass) + "\n" + OldFingerprint(roundBass + "\n"),
       shownLead + "false|false"},
      {"a file changed since, a record of an earlier version", growlBass, roundBass,
       leadRecord + "0\n" + OldFingerprint(roundBass) + "\n" + OldFingerprint(roundBass + "\n"),
       shownLead + "true|true"},
      {"a newer patch beside a record of an earlier version", roundBass + "\n", growlBass,
       leadRecord + "0\n" + OldFingerprint(roundBass) + "\n" + OldFingerprint(roundBass + "\n"),
       shownLead + "true|true"},
  };
  for (const Case& c : cases) {
    std::ofstream(lead, std::ios::binary | std::ios::trunc) << c.fileText;
    std::ofstream(data.autosave(), std::ios::binary | std::ios::trunc) << c.autosaved;
    std::ofstream(data.autosave().string() + ".name", std::ios::binary | std::ios::trunc)
        << c.record;
    Instance a("ZYQ_IS_STANDALONE = true");
    ASSERT_TRUE(a.WaitForLoad(0)) << c.what;
    EXPECT_EQ(a.PatchText(), c.autosaved) << c.what;
    EXPECT_EQ(a.Eval("local p = S.shownPatch() return p.name .. '|' .. tostring(p.path) .. '|' "
                     ".. tostring(p.modified) .. '|' .. tostring(p.unconfirmed)"),
              c.shown)
        << c.what;
    EXPECT_EQ(Contents(lead), c.fileText) << c.what;
  }
}

// A name record that is no record this program writes (a megabyte of name)
// brings the patch back as "Untitled", marked unsaved, with one short line
// on stderr; a left temporary of a killed save is gone after the start.
TEST(PatchFilesProduct, AHugeAutosaveNameRecordRestoresThePatchAsUntitled) {
  DataFolder data;
  fs::create_directories(data.autosave().parent_path());
  std::ofstream(data.autosave(), std::ios::binary) << Contents(kFactoryPatch);
  std::ofstream(data.autosave().string() + ".name", std::ios::binary)
      << "\n"
      << std::string(1000000, 'N') << "\n0";
  const fs::path left = data.autosave().parent_path() / ".Autosave.rk3patch.tmp-q1W2e3";
  const fs::path leftName = data.autosave().parent_path() / ".Autosave.rk3patch.name.tmp-Zx9Yw8";
  std::ofstream(left) << "half a patch";
  std::ofstream(leftName) << "half a name";
  testing::internal::CaptureStderr();
  Instance a("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(a.WaitForLoad(0));
  const std::string log = ProductLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(a.Eval("return S.patchName"), "Untitled");
  EXPECT_EQ(a.Eval("return S.isModified()"), "true");
  EXPECT_EQ(a.PatchText(), Contents(kFactoryPatch));
  EXPECT_LT(log.size(), 2000u) << log.substr(0, 2000);
  EXPECT_NE(log.find("name record (1000003 bytes) is not usable"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(leftName));
  // A name of a file's longest length is taken as it is.
  a.controller.Close();
  const std::string longest(255, 'L');
  std::ofstream(data.autosave().string() + ".name", std::ios::binary) << "\n" << longest << "\n0";
  Instance b("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(b.WaitForLoad(0));
  EXPECT_EQ(b.Eval("return S.patchName"), longest);
  EXPECT_EQ(b.Eval("return S.isModified()"), "false");
}

// Two standalones on one data folder: the first keeps the autosave, the
// second says so at start, loads the default patch and writes nothing there;
// once the first has closed, the next start takes the autosave again.
TEST(PatchFilesProduct, ASecondStandaloneLeavesTheAutosaveToTheFirstAndSaysSo) {
  DataFolder data;
  auto first = std::make_unique<Instance>("ZYQ_IS_STANDALONE = true");
  ASSERT_EQ(first->Open(kFactoryPatch), "ok");
  ASSERT_EQ(first->Eval("S.autosave(true) return 1"), "1");
  const std::string autosaved = Contents(data.autosave());
  ASSERT_EQ(autosaved, first->PatchText());

  Instance second("ZYQ_IS_STANDALONE = true");
  EXPECT_EQ(second.Eval("return #S.notices"), "1");
  EXPECT_NE(
      second.Eval("return S.notices[1].text").find("Another copy of Quorvane RK-3 is running"),
      std::string::npos);
  EXPECT_EQ(second.PatchText(), second.Eval("return S.defaultPatch"));
  EXPECT_EQ(second.Open(kGrowlBass), "ok");
  EXPECT_EQ(second.Eval("S.autosave(true) return 1"), "1");
  EXPECT_EQ(Contents(data.autosave()), autosaved);
  EXPECT_EQ(Contents(data.autosave().string() + ".name"), kFactoryPatch + "\nRound Bass\n0\n" +
                                                              Fingerprint(autosaved) + "\n" +
                                                              Fingerprint(Contents(kFactoryPatch)));

  first.reset();
  EXPECT_EQ(Contents(data.autosave()), autosaved) << "the first wrote its own patch at close";
  Instance third("ZYQ_IS_STANDALONE = true");
  ASSERT_TRUE(third.WaitForLoad(0));
  EXPECT_EQ(third.Eval("return #S.notices"), "0");
  EXPECT_EQ(third.Eval("return S.patchName"), "Round Bass");
}

// A start removes only the program's own left temporaries beside the
// autosave, its name record and its MIDI settings; a user's files named like
// them stay byte for byte.
TEST(PatchFilesProduct, AStartRemovesOnlyTheProgramsOwnLeftTemporaries) {
  DataFolder data;
  const fs::path folder = data.autosave().parent_path();
  fs::create_directories(folder);
  std::vector<std::string> kept, left;
  for (const std::string file :
       {".Autosave.rk3patch", ".Autosave.rk3patch.name", ".Autosave.rk3patch.midi"}) {
    kept.push_back(file + ".backup");
    kept.push_back(file + ".mine01");
    left.push_back(file + ".tmp-Qw3rTy");
  }
  for (const std::string& name : kept) std::ofstream(folder / name) << "the user's " << name;
  for (const std::string& name : left) std::ofstream(folder / name) << "half";
  Instance a("ZYQ_IS_STANDALONE = true");
  for (const std::string& name : kept) EXPECT_EQ(Contents(folder / name), "the user's " + name);
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(folder / name)) << name;
}

// A lock file that is a link is never followed: the user's file it names
// keeps its bytes and a dangling one makes no file. The copy says once that
// it autosaves without the lock, and does autosave.
TEST(PatchFilesProduct, TheAutosaveLockIsNeverFollowedThroughALink) {
  const std::string userText = Contents(kFactoryPatch);
  for (const bool dangling : {false, true}) {
    DataFolder data;
    fs::create_directories(data.user());
    const fs::path user = data.user() / "My Lead.rk3patch";
    if (!dangling) std::ofstream(user, std::ios::binary) << userText;
    const fs::path lock = data.autosave().string() + ".lock";
    fs::create_symlink(user, lock);
    testing::internal::CaptureStderr();
    {
      Instance a("ZYQ_IS_STANDALONE = true");
      EXPECT_EQ(a.Eval("return #S.notices"), "0") << "no other copy holds the autosave";
      EXPECT_EQ(a.Open(kFactoryPatch), "ok");
      EXPECT_EQ(a.Eval("S.autosave(true) return 1"), "1");
      EXPECT_EQ(Contents(data.autosave()), a.PatchText()) << "it autosaves without the lock";
    }
    const std::string log = ProductLines(testing::internal::GetCapturedStderr());
    const std::string said = "Autosave: The lock file " + lock.string() +
                             " is a link, which is never followed. The autosave runs without "
                             "a lock.\n";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said once: " << log;
    EXPECT_TRUE(fs::is_symlink(lock));
    if (dangling) {
      EXPECT_FALSE(fs::exists(user)) << "a file was made where the dangling link points";
    } else {
      EXPECT_EQ(Contents(user), userText);
    }
  }
}

// A state or sidecar whose MIDI part is a million junk lines: read quickly,
// reported as the first few problems and a count of the rest.
TEST(PatchFilesProduct, AMillionJunkMidiLinesMakeOneShortReport) {
  DataFolder data;
  Instance a;
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.Eval("S.decodeMidi(string.rep('x\\n', 1000000), 'saved state') return 1"), "1");
  const std::string log = ProductLines(testing::internal::GetCapturedStderr());
  const std::string text = a.Eval("return S.notices[#S.notices].text");
  EXPECT_LT(text.size(), 600u) << text.substr(0, 2000);
  EXPECT_NE(text.find("the line \"x\" was not understood; the line \"x\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("and 995 more; 999000 more lines were not read."), std::string::npos) << text;
  EXPECT_LT(log.size(), 700u) << log.substr(0, 2000);
  // Every line counts, empty or not: toward the lines read and among those
  // not read.
  for (const auto& [midi, unread] :
       {std::pair<std::string, std::string>{"string.rep('x\\n', 1003)", "3"},
        {"'\\n\\n' .. string.rep('x\\n\\n', 1002) .. '\\n\\n'", "1008"},
        {"string.rep('x\\n', 1001) .. 'tail'", "2"}}) {
    const std::string text =
        a.Eval("S.decodeMidi(" + midi + ", 'autosave') return S.notices[#S.notices].text");
    EXPECT_NE(text.find("; " + unread + " more lines were not read."), std::string::npos)
        << midi << ": " << text;
  }
  // A few problems are all listed, without a count.
  EXPECT_EQ(a.Eval("S.decodeMidi('midiLink 999 0 1\\nmidiSettings 12 1 128 0 0\\n', 'saved state') "
                   "return S.notices[#S.notices].text"),
            "Some MIDI settings of the saved state could not be used as they were: the MIDI link "
            "\"midiLink 999 0 1\" was left out.");
  EXPECT_EQ(a.Eval("return S.midiSettings.pitchBend"), "12");
  // A line is quoted to its 60th byte, cut before a character that would
  // end past it.
  EXPECT_EQ(a.Eval("S.decodeMidi(string.rep('x', 59) .. '\\195\\169 and more\\n', 'autosave') "
                   "return S.notices[#S.notices].text"),
            "Some MIDI settings of the autosave could not be used as they were: the line \"" +
                std::string(59, 'x') + "\" was not understood.");
  // A notice quoting a megabyte (a load's message) is cut at a character.
  EXPECT_EQ(a.Eval("S.notice('T', 'x' .. string.rep('\\195\\169', 500000)) "
                   "local t = S.notices[#S.notices].text "
                   "return #t .. ' ' .. t:sub(-7)"),
            "2002 \xc3\xa9\xc3\xa9\xe2\x80\xa6");
}

// The patch browser's folder walk in a user folder with 300 patches and
// links back to itself and its parent reads each real folder once; a link
// into a huge tree stops at the walk's bounds and says so.
TEST(PatchFilesProduct, ThePatchTreeReadsEachRealFolderOnceWithinBounds) {
  DataFolder data;
  Instance a;
  fs::create_directories(data.user());
  for (int i = 0; i < 300; ++i)
    std::ofstream(data.user() / ("P" + std::to_string(i) + ".rk3patch")) << "{}";
  fs::create_symlink(".", data.user() / "loopA");
  fs::create_symlink(".", data.user() / "loopB");
  fs::create_symlink("..", data.user() / "up");
  const std::string count =
      "local function count(node) local folders, patches = 0, 0 "
      "for _, c in ipairs(node.children) do if c.isFolder then local f, p = count(c) "
      "folders, patches = folders + 1 + f, patches + p else patches = patches + 1 end end "
      "return folders, patches end ";
  EXPECT_EQ(a.Eval(count +
                   "local t = require('patch_library').tree(require('patch_library').userFolder()) "
                   "local f, p = count(t) return f .. ' ' .. p .. ' ' .. tostring(t.truncated)"),
            "1 300 false")
      << "only 'up' is a folder of its own, holding the Patches folder already shown";

  // Ten folders of ten, three deep, under a link: 1111 folders.
  const fs::path huge = data.path / "huge";
  std::function<void(const fs::path&, int)> make = [&](const fs::path& at, int depth) {
    fs::create_directories(at);
    std::ofstream(at / "x.rk3patch") << "{}";
    if (depth == 3) return;
    for (int i = 0; i < 10; ++i) make(at / std::to_string(i), depth + 1);
  };
  make(huge, 0);
  fs::create_symlink(huge, data.user() / "huge");
  EXPECT_EQ(a.Eval(count + "local L = require('patch_library') local t = L.tree(L.userFolder()) "
                           "local f, p = count(t) return tostring(f < L.mostFolders + 2) .. ' ' .. "
                           "tostring(p <= L.mostPatches) .. ' ' .. tostring(t.truncated)"),
            "true true true");
}

// A folder tree deeper than the walk goes is shown to its bound and says so;
// one that ends at the bound is whole, and so is one whose folders past the
// bound are all shown elsewhere in it.
TEST(PatchFilesProduct, AFolderTreeCutAtItsDepthBoundSaysSo) {
  DataFolder data;
  Instance a;
  const int deepest = std::stoi(a.Eval("return require('patch_library').deepestFolder"));
  ASSERT_EQ(deepest, 8);
  // Folders 1 to levels deep, a patch in each.
  const auto make = [&](const fs::path& top, int levels) {
    fs::path at = top;
    for (int level = 1; level <= levels; ++level) {
      at /= "L" + std::to_string(level);
      fs::create_directories(at);
      std::ofstream(at / ("P" + std::to_string(level) + ".rk3patch")) << "{}";
    }
  };
  // The patches of the tree and whether it is cut.
  const std::string walk =
      "local function count(node) local patches = 0 for _, c in ipairs(node.children) do "
      "patches = patches + (c.isFolder and count(c) or 1) end return patches end "
      "local t = require('patch_library').tree([==[";
  const std::string summary = "]==]) return count(t) .. ' ' .. tostring(t.truncated)";
  struct Case {
    int levels;
    std::string shown;
  };
  for (const Case& c :
       {Case{deepest, "8 false"}, Case{deepest + 1, "8 true"}, Case{deepest + 5, "8 true"}}) {
    const fs::path top = data.path / ("tree" + std::to_string(c.levels));
    make(top, c.levels);
    EXPECT_EQ(a.Eval(walk + top.string() + summary), c.shown) << c.levels << " levels";
  }
  // A link back up at the bound is a loop, not a deeper folder.
  const fs::path looped = data.path / "looped";
  make(looped, deepest);
  fs::path bottom = looped;
  for (int level = 1; level <= deepest; ++level) bottom /= "L" + std::to_string(level);
  fs::create_symlink(looped, bottom / "back");
  EXPECT_EQ(a.Eval(walk + looped.string() + summary), "8 false");
  // A link at the bound to a folder the walk reads later, through a shorter
  // way, leaves nothing out; one to a folder shown nowhere else does.
  const fs::path shared = looped / "Shared";
  fs::create_directories(shared);
  std::ofstream(shared / "S.rk3patch") << "{}";
  fs::create_symlink(shared, bottom / "Shared");
  EXPECT_EQ(a.Eval(walk + looped.string() + summary), "9 false");
  const fs::path outside = data.path / "outside";
  make(outside, 1);
  fs::create_symlink(outside, bottom / "Outside");
  EXPECT_EQ(a.Eval(walk + looped.string() + summary), "9 true");
}

// Text from outside becomes valid UTF-8 before anything shows it: each
// ill-formed sequence (the longest start of one that could still be a
// character) is one U+FFFD; valid text stays as it is.
TEST(PatchFilesProduct, TextFromOutsideIsMadeValidUtf8) {
  Instance a;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string given;
    std::string shown;
  };
  const Case cases[] = {
      {"Plain Bass", "Plain Bass"},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xF4\x8F\xBF\xBF",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xF4\x8F\xBF\xBF"},
      {"Caf\xE9", "Caf" + r},               // Latin-1
      {"\xFF\xFEx", r + r + "x"},           // never in UTF-8
      {"\xC3(", r + "("},                   // a lead without its tail
      {"x\xE2\x82", "x" + r},               // cut at the end
      {"\xF0\x9F\x8Ex", r + "x"},           // cut before a letter
      {"\x80\xBF", r + r},                  // tails without a lead
      {"\xC0\xAF", r + r},                  // too long a form of '/'
      {"\xE0\x80\xAF", r + r + r},          // the same in three bytes
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},                  // lead of no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a.Eval("return require('patch_library').validText([==[" + c.given + "]==])"), c.shown)
        << c.given;
  }
  // The autosave's name record: its name shown so, its path kept as it is.
  EXPECT_EQ(a.Eval("local name, path = S.readAutosaveNameRecord([==[/p/Caf\xE9.rk3patch\n"
                   "Caf\xE9\n1]==]) return name .. '|' .. path"),
            "Caf" + r + "|/p/Caf\xE9.rk3patch");
}

// File and folder names with bytes that are not UTF-8 show with U+FFFD in
// the patch tree, in the opened patch's name and in messages; the paths stay
// byte for byte, so the file opens.
TEST(PatchFilesProduct, FileAndFolderNamesShowAsValidUtf8AndTheirFilesStillOpen) {
  DataFolder data;
  Instance a;
  const std::string r = "\xEF\xBF\xBD";
  const fs::path folder = data.user() / "Dr\xFCms";
  fs::create_directories(folder);
  const fs::path file = folder / "Kick \xFF\xFE.rk3patch";
  fs::copy_file(kFactoryPatch, file);
  EXPECT_EQ(a.Eval("local L = require('patch_library') local t = L.tree(L.userFolder()) "
                   "local f = t.children[1] local p = f.children[1] "
                   "return f.name .. '|' .. p.name .. '|' .. p.path"),
            "Dr" + r + "ms|Kick " + r + r + "|" + file.string());
  ASSERT_EQ(a.Open(file.string()), "ok");
  EXPECT_EQ(a.Eval("return S.patchName"), "Kick " + r + r);
  EXPECT_EQ(a.Eval("return S.patchPath"), file.string());
  EXPECT_EQ(a.Eval("S.notice('Open Patch', 'The patch ' .. [==[" + file.string() +
                   "]==] .. ' was opened.') return S.notices[#S.notices].text"),
            "The patch " + (data.user() / ("Dr" + r + "ms") / ("Kick " + r + r)).string() +
                ".rk3patch was opened.");
}

TEST(PatchFilesProduct, ThePluginWritesNoAutosave) {
  DataFolder data;
  Instance a;
  EXPECT_EQ(a.Eval("S.lastAutosaveText = nil S.autosave(true) return 1"), "1");
  EXPECT_FALSE(fs::exists(data.autosave()));
}

}  // namespace
