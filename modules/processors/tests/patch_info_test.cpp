/*
 * Tests the saving and loading of a module's two texts and the two-way link between that module
 * and the panel showing them. The fixture gives each test its own engine state and one module, and
 * frees them in reverse order. FakePanel attaches itself on creation; after that either side can
 * end the link, and the side told of it clears its pointer so that it makes no call into a dead
 * object.
 */
#include "modules/processors/patch_info.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/synth_state.h"

namespace {

using QuorvaneModules::PatchInfo;
using QuorvaneModules::PatchInfoPanel;
using Strings = Quorvane::Module::StringMap;

// Stands in for the panel: records what the module shows and keeps its own
// link to the module, cleared from whichever side ends first.
class FakePanel : public PatchInfoPanel {
 public:
  explicit FakePanel(PatchInfo* shown) : module(shown) { module->AttachPanel(this); }
  // The pointer is null if the module was released first or another panel took this one's place;
  // detaching then would reach a module that may be gone.
  ~FakePanel() {
    if (module != nullptr) module->DetachPanel(this);
  }

  void ShowTexts(const std::string& description, const std::string& soundDesigner) override {
    editors[0] = description;
    editors[1] = soundDesigner;
    ++refreshes;
  }
  void DetachedFromModule() override { module = nullptr; }

  PatchInfo* module;
  std::string editors[2];
  int refreshes = 0;
};

class PatchInfoTest : public testing::Test {
 protected:
  // A test that releases the module itself must null the pointer, or it is released twice. The
  // module goes before the state it was created in.
  ~PatchInfoTest() override {
    if (module != nullptr) module->Release();
    state->Release();
  }

  PatchInfo* NewModule() {
    auto* front = static_cast<PatchInfo*>(Quorvane::CreateModuleOf<PatchInfo>(*state));
    front->SetStateVersion(1);
    return front;
  }

  // Must stay above module: members are initialised in declaration order, and NewModule uses
  // state.
  Quorvane::SynthState* state = new Quorvane::SynthState(44100.0f, 22);
  PatchInfo* module = NewModule();
};

TEST_F(PatchInfoTest, NewModuleSavesBothTextsEmpty) {
  const Quorvane::Module::UserValues values = module->GetUserValues();
  EXPECT_EQ(values.strings, (Strings{{"Description", ""}, {"SoundDesigner", ""}}));
  EXPECT_TRUE(values.cvInputValues.empty());
  EXPECT_TRUE(values.audioInputLevels.empty());

  // SaveStrings adds the missing key but leaves the value already stored under Description,
  // although the module's own text is empty.
  Strings existing{{"Description", "kept"}};
  module->SaveStrings(existing);
  EXPECT_EQ(existing, (Strings{{"Description", "kept"}, {"SoundDesigner", ""}}));
}

TEST_F(PatchInfoTest, Utf8TextsRoundTripThroughSaveAndLoad) {
  module->SetDescription(
      "Pad f\u00fcr N\u00e4chte \u2014 \u97f3\u8272 \U0001F3B9\n\"quoted\"\ttab");
  module->SetSoundDesigner("Zo\u00eb \u00c5ngstr\u00f6m");
  const Quorvane::Module::UserValues saved = module->GetUserValues();

  // The fixture releases only its own module, so this one needs the Release below.
  PatchInfo* loaded = NewModule();
  EXPECT_EQ(loaded->LoadUserValues(saved), Quorvane::Module::kLoadGood);
  EXPECT_EQ(loaded->GetDescription(), module->GetDescription());
  EXPECT_EQ(loaded->GetSoundDesigner(), module->GetSoundDesigner());
  EXPECT_EQ(loaded->GetUserValues(), saved);
  loaded->Release();
}

TEST_F(PatchInfoTest, LoadsOnlyTheTextsPresent) {
  module->SetDescription("old");
  module->SetSoundDesigner("someone");

  // Capturing stderr shows that a snapshot without the texts gives no message.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(module->LoadStrings({}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(module->GetDescription(), "old");

  EXPECT_TRUE(module->LoadStrings({{"Description", "new"}}));
  EXPECT_EQ(module->GetDescription(), "new");
  EXPECT_EQ(module->GetSoundDesigner(), "someone");
}

TEST_F(PatchInfoTest, LoadingShowsTheTextsOnAnAttachedPanel) {
  module->LoadStrings({{"Description", "before"}});
  {
    FakePanel panel(module);
    EXPECT_EQ(module->GetAttachedPanel(), &panel);
    // Only one text is loaded, yet a single refresh passes both, so editors[0] shows the text set
    // before the panel existed.
    module->LoadStrings({{"SoundDesigner", "\u00c9mile"}});
    EXPECT_EQ(panel.editors[0], "before");
    EXPECT_EQ(panel.editors[1], "\u00c9mile");
    EXPECT_EQ(panel.refreshes, 1);
  }
  // The panel detached itself when it ended: loading touches nothing else.
  EXPECT_EQ(module->GetAttachedPanel(), nullptr);
  EXPECT_TRUE(module->LoadStrings({{"Description", "after"}}));
  EXPECT_EQ(module->GetDescription(), "after");
}

TEST_F(PatchInfoTest, AModuleThatEndsFirstTellsItsPanel) {
  FakePanel panel(module);
  module->Release();
  module = nullptr;
  EXPECT_EQ(panel.module, nullptr);  // so the panel's destructor does not touch it
}

TEST_F(PatchInfoTest, ANewPanelReplacesTheOldOne) {
  FakePanel first(module);
  FakePanel second(module);
  EXPECT_EQ(first.module, nullptr);
  EXPECT_EQ(module->GetAttachedPanel(), &second);
  module->DetachPanel(&first);  // not the attached one: no change
  EXPECT_EQ(module->GetAttachedPanel(), &second);
}

}  // namespace
