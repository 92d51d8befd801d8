// The product script API in the synth controller's state with the product's
// own scripts from the staged product folder, set up in the shell's order:
// the controller's script, request 10 under its lock, then the controller's
// initialisation with the real engine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/script/product_script_api.h"
#include "plugin/script/synth_controller.h"
#include "script/lua_state.h"

namespace {

using Quorvane::Synth;

const std::string kProductFolder =
    std::string(QUORVANE_STAGE_ROOT) + "/Kestrune Audio/Quorvane RK-3";

struct Instance {
  Instance() {
    setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
    Quorvane::InstallProductScriptApi();
    lua_State* L = controller.GetLuaState();
    {
      zyq::ScopedLuaLock hold(controller.GetLuaLock());
      requestTen = synth.DoSpecialRequest(Synth::kRequestInstallScript, L, nullptr);
    }
    controller.Init(&synth, nullptr, nullptr);
  }
  ~Instance() { controller.Close(); }

  // tostring of the chunk's first result, or "<error>".
  std::string Eval(const std::string& chunk) {
    const zyq::LuaChunkResult r =
        zyq::LuaRunChunkLocked(controller.GetLuaState(), controller.GetLuaLock(),
                               ("return tostring((function() " + chunk + " end)())").c_str());
    if (r.error || r.values.empty() || r.values[0].kind != LUA_TSTRING) return "<error>";
    return r.values[0].text;
  }
  std::string PatchText() { return Eval("return (synth.specialRequestReturningString(2300))"); }

  int64_t requestTen = -1;
  Synth synth;
  ZyqSynthController controller{(kProductFolder + "/support.lua").c_str(), nullptr};
};

TEST(ProductScriptApiProduct, RequestTenTakesTheProductsDataFolders) {
  Instance a;
  ASSERT_EQ(a.requestTen, 1);
  EXPECT_EQ(QuorvaneGUI::FontFactory::GetFontPath(), kProductFolder + "/Fonts");
  EXPECT_EQ(QuorvaneGUI::ImageFactory::GetImagePath(), kProductFolder + "/Bitmaps");
  EXPECT_EQ(QuorvaneGUI::GUIDefinitionLoader::GetDefinitionPath(), kProductFolder + "/Modules");
  EXPECT_EQ(a.Eval("return type(quorvaneSynth.QuorvaneDocument.getRunningDocument())"), "userdata");
  // The shell sends it once; a second one on the same state reuses the tables.
  EXPECT_EQ(a.Eval("first = quorvaneSynth return 1"), "1");
  {
    zyq::ScopedLuaLock hold(a.controller.GetLuaLock());
    EXPECT_EQ(
        a.synth.DoSpecialRequest(Synth::kRequestInstallScript, a.controller.GetLuaState(), nullptr),
        1);
  }
  EXPECT_EQ(a.Eval("return rawequal(first, quorvaneSynth)"), "true");
}

TEST(ProductScriptApiProduct, SpecialRequestsFromTheScript) {
  Instance a;
  Quorvane::Document* running = a.synth.GetRunningDocument();
  ASSERT_NE(running, nullptr);

  // 2200 toggles the module browser.
  EXPECT_EQ(a.Eval("return synth.specialRequest(2200)"), "1");
  EXPECT_TRUE(running->IsModulePanelVisible());
  EXPECT_EQ(a.Eval("return synth.specialRequest(2200)"), "1");
  EXPECT_FALSE(running->IsModulePanelVisible());

  // 2300 hands out the running patch.
  const std::string text = a.PatchText();
  EXPECT_EQ(text, running->Serialize());
  EXPECT_EQ(a.Eval("return select(2, synth.specialRequestReturningString(2300))"), "1");

  // 2500 sets the cable opacity, kept for later documents.
  EXPECT_EQ(a.Eval("return synth.specialRequest(2500, nil, 128)"), "1");
  EXPECT_EQ(running->GetView().GetCableOpacity(), 0.5f);
  EXPECT_EQ(a.Eval("return synth.specialRequest(2500, nil, 255)"), "1");
  EXPECT_EQ(a.synth.GetCableOpacity(), 1.0f);
  EXPECT_EQ(a.Eval("return synth.specialRequest(2500, nil, 0)"), "1");

  // 2400 installs a new document from text; text that does not load leaves
  // the running one and says why.
  EXPECT_EQ(a.Eval("local m, r = synth.specialRequestReturningString(2400, [==[" + text +
                   "]==]) return r .. '|' .. m"),
            "1|");
  Quorvane::Document* loaded = a.synth.GetRunningDocument();
  EXPECT_NE(loaded, running);
  EXPECT_EQ(loaded->GetView().GetCableOpacity(), 0.0f);
  EXPECT_EQ(a.PatchText(), text);
  const std::string refused = a.Eval(
      "local m, r = synth.specialRequestReturningString(2400, 'not a patch') "
      "return r .. '|' .. m");
  EXPECT_EQ(refused.rfind("0|", 0), 0u) << refused;
  EXPECT_GT(refused.size(), 2u);
  EXPECT_EQ(a.synth.GetRunningDocument(), loaded);
}

TEST(ProductScriptApiProduct, AddAModuleAndUndoIt) {
  Instance a;
  const std::string before = a.PatchText();
  EXPECT_EQ(a.Eval("local doc = quorvaneSynth.QuorvaneDocument.getRunningDocument()\n"
                   "local ok, code, message = doc:CreateNewModule('ADSR')\n"
                   "return tostring(ok) .. '|' .. code .. '|' .. message"),
            "true|kLoadGood|");
  const std::string after = a.PatchText();
  EXPECT_NE(after, before);
  EXPECT_EQ(a.Eval("return quorvaneSynth.undoRedoManager:GetUndoItemList()[1]"),
            "Add " + a.Eval("return quorvaneSynth.moduleFactory.getNiceNameForTypeName('ADSR')"));
  EXPECT_EQ(a.Eval("return quorvaneSynth.undoRedoManager:UndoNeedsToStopAudio()"), "true");
  a.Eval("quorvaneSynth.undoRedoManager:Undo() return 1");
  EXPECT_EQ(a.PatchText(), before);
  a.Eval("quorvaneSynth.undoRedoManager:Redo() return 1");
  EXPECT_EQ(a.PatchText(), after);
}

}  // namespace
