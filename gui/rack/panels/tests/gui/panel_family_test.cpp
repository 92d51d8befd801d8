// The panel family: every registered panel class built through the module
// registry from the staged definitions (class, manual address, bubbles), the
// types without panel, a definition that lacks a configured control, panels
// without module, the online-help launcher, and the macro, voltage, noise and
// pulse panels' own behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "document/automation_handler.h"
#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/new_module_panel.h"
#include "gui/rack/panels/macro_panels.h"
#include "gui/rack/panels/module_panel_support.h"
#include "gui/rack/panels/noise_pulse_panels.h"
#include "gui/rack/panels/plain_panels.h"
#include "gui/rack/panels/tests/gui/support/panel_table.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace paneltest;
using namespace racktest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The search goes on one character after each hit, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

Knob* KnobOf(ModuleGUI& panel, const std::string& name) {
  // Null stands for a name the panel lacks as well as for a control that is no knob.
  return dynamic_cast<Knob*>(panel.Get(name));
}

class PanelFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The staged definitions must be chosen before the engine is made, because its default patch
    // already builds panels from them.
    UseStagedProduct();
    synth = MakeEngine();
    racks = &RackSystemOf(*synth);
  }
  std::unique_ptr<Quorvane::Synth> synth;
  // Borrowed from the engine's document and valid only while synth lives.
  RackSystem* racks = nullptr;
};

TEST_F(PanelFamilyTest, EveryRowBuildsItsClassWithItsManualPageAndBubbles) {
  for (const PanelRow& row : PanelTable()) {
    SCOPED_TRACE(row.type);
    // Declared before the panel, so the panel is destroyed first in each round and never outlives
    // the module it is bound to.
    ScopedModule module(row.type, racks->GetSynthState());
    ASSERT_NE(module.Get(), nullptr);
    CaptureStderr();
    std::unique_ptr<ModuleGUI> panel = CreatePanel(row.type, racks, module.Get());
    const std::string messages = GetCapturedStderr();
    ASSERT_NE(panel, nullptr);
    // Every configured control is in the definition, and the definition and
    // its bitmap load.
    EXPECT_EQ(messages, "");
    // Compares the exact dynamic type. A dynamic_cast would also accept a class derived from the
    // expected one.
    EXPECT_EQ(std::type_index(typeid(*panel)), row.panelClass);
    EXPECT_TRUE(panel->GetBackground().isValid());
    EXPECT_EQ(panel->getHeight(), row.oneUnit ? ModuleGUI::kOneUnitHeight : ModuleGUI::kFullHeight);
    // A row without a page must give an empty address, not the bare base address.
    EXPECT_EQ(panel->GetOnlineHelpURL(), row.helpPage.empty()
                                             ? std::string()
                                             : ModuleGUI::kManualBaseAddress + row.helpPage + "/");
    for (const Bubble& bubble : row.bubbles) {
      SCOPED_TRACE(bubble.control);
      Knob* knob = KnobOf(*panel, bubble.control);
      ASSERT_NE(knob, nullptr);
      ASSERT_NE(knob->GetBubble(), nullptr);
      // The values cover a negative, zero, a fraction and a larger whole number, and the expected
      // text is built from the formatters named in the table.
      for (double value : {-2.25, 0.0, 1.5, 7.0}) {
        knob->GetBubble()->SetValue(value);
        EXPECT_EQ(knob->GetBubble()->GetText(), BubbleText(bubble.formatters, value));
      }
    }
  }
}

TEST_F(PanelFamilyTest, ThePanelsWithoutModuleAreBuiltWithUnboundControls) {
  for (const PanelRow& row : PanelTable()) {
    SCOPED_TRACE(row.type);
    CaptureStderr();
    std::unique_ptr<ModuleGUI> panel = CreatePanel(row.type, racks, nullptr);
    // Some panels report the lack of a module, so the output is caught and dropped; only the
    // result counts here.
    GetCapturedStderr();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(std::type_index(typeid(*panel)), row.panelClass);
    EXPECT_FALSE(panel->GetControls().empty());
    for (juce::Component* control : panel->GetControls()) {
      if (auto* knob = dynamic_cast<Knob*>(control)) {
        // Without a module there is no value a knob could point to, so each link has to be null.
        EXPECT_EQ(knob->GetLinkedValue(), nullptr);
      }
    }
    panel->Tick();  // panels that follow their module do nothing
  }
}

TEST_F(PanelFamilyTest, TheMidiInputAndTheInternalOutputHaveNoPanel) {
  auto* view = dynamic_cast<RackDocumentView*>(&synth->GetRunningDocument()->GetView());
  ASSERT_NE(view, nullptr);
  for (const std::string type : {"QuorvaneMidiInput", "InternalStereoAudioOut"}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(Quorvane::ModuleFactory::GetInstance().HasModuleGUI(type));
    // The document asks first, so it shows nothing for them.
    EXPECT_FALSE(view->HasPanel(type));
    ScopedModule module(type, racks->GetSynthState());
    CaptureStderr();
    EXPECT_EQ(CreatePanel(type, racks, module.Get()), nullptr);
    // The whole text is compared, and it ends without a line break.
    EXPECT_EQ(GetCapturedStderr(), "CreateModuleGUI: module type " + type + " does not exist.");
    EXPECT_EQ(PanelOf(*racks, type), nullptr);
  }
  // Registering again keeps the first creator and says so.
  CaptureStderr();
  // The factory is shared by the whole program. Since the first creator stays, this attempt has no
  // effect on the tests that follow, as the ADSR panel built below confirms.
  Quorvane::ModuleFactory::RegisterModuleGUI<ScaleGUI>("ADSR");
  EXPECT_NE(GetCapturedStderr().find("trying to register module type with name ADSR"),
            std::string::npos);
  ScopedModule adsr("ADSR", racks->GetSynthState());
  CaptureStderr();
  auto panel = CreatePanel("ADSR", racks, adsr.Get());
  GetCapturedStderr();
  EXPECT_NE(dynamic_cast<ADSRGUI*>(panel.get()), nullptr);
}

TEST_F(PanelFamilyTest, TheDefaultPatchShowsRealPanelsForRegisteredTypes) {
  for (const PanelRow& row : PanelTable()) {
    // Types that the default patch does not contain are passed over, so this loop alone would
    // succeed with no panel at all. The macro check after it makes sure that at least one is
    // there.
    if (ModuleGUI* panel = PanelOf(*racks, row.type)) {
      SCOPED_TRACE(row.type);
      EXPECT_EQ(std::type_index(typeid(*panel)), row.panelClass);
    }
  }
  EXPECT_NE(dynamic_cast<Macros4SmallGUI*>(PanelOf(*racks, "Macros4Small")), nullptr);
}

TEST_F(PanelFamilyTest, AConfiguredControlMissingFromTheDefinitionIsReportedOnce) {
  // Definitions without "inDecay" and without "inValue3".
  const auto folder = quorvane::guitest::TestFolder("panel_family_missing_controls");
  // Both files are written through temporaries that close at the end of their statement, so they
  // are complete when the loader reads them. This one has three knobs and a jack.
  std::ofstream(folder / "adsr.zyq-gui")
      << R"({ { type = "2x-knob-vintage", link = "inAttack", x = 10, y = 30, w = 40, h = 40 },)"
         R"(  { type = "2x-knob-vintage", link = "inRelease", x = 60, y = 30, w = 40, h = 40 },)"
         R"(  { type = "2x-knob-vintage", link = "inSustain", x = 10, y = 80, w = 40, h = 40 },)"
         R"(  { type = "jack-blue", link = "outEnvelope", x = 60, y = 300, w = 16, h = 16 } })";
  std::ofstream(folder / "macros-4-1u.zyq-gui")
      << R"({ { type = "1x-knob-dark-grey", link = "inValue1", x = 10, y = 20, w = 20, h = 20 },)"
         R"(  { type = "1x-knob-dark-grey", link = "inValue2", x = 40, y = 20, w = 20, h = 20 },)"
         R"(  { type = "1x-knob-dark-grey", link = "inValue4", x = 70, y = 20, w = 20, h = 20 } })";
  // The path is changed only after SetUp has built the engine, so the panels of its default patch
  // come from the staged files and the two made below from these.
  GUIDefinitionLoader::SetDefinitionPath(folder.string());

  ScopedModule adsr("ADSR", racks->GetSynthState());
  CaptureStderr();
  auto adsrPanel = CreatePanel("ADSR", racks, adsr.Get());
  std::string messages = GetCapturedStderr();
  ASSERT_NE(adsrPanel, nullptr);
  EXPECT_EQ(messages, "GUIDefinitionLoader::SetupBubble: could not find control named inDecay\n");
  // The rest of the panel works: knobs bound and configured, jack wired.
  Knob* attack = KnobOf(*adsrPanel, "inAttack");
  ASSERT_NE(attack, nullptr);
  EXPECT_EQ(attack->GetLinkedValue(), adsr.Get()->GetCVInputValue("inAttack"));
  attack->GetBubble()->SetValue(1.0);
  EXPECT_EQ(attack->GetBubble()->GetText(), sharedSecondsFormatter.Format(1.0));
  // Three knobs and one jack: the control that could not be found leaves no empty entry behind.
  EXPECT_EQ(adsrPanel->GetControls().size(), 4u);

  ScopedModule macros("Macros4Small", racks->GetSynthState());
  CaptureStderr();
  auto macroPanel = CreatePanel("Macros4Small", racks, macros.Get());
  messages = GetCapturedStderr();
  ASSERT_NE(macroPanel, nullptr);
  EXPECT_EQ(Occurrences(messages, "could not find control named inValue3\n"), 2);  // bubble, lookup
  EXPECT_EQ(
      Occurrences(messages, "Macros4SmallGUI: Failed to find knob inValue3 in Macros4Small\n"), 1);
  // The total equals the two messages about inValue3, so no other control was reported. The
  // class's own message says "Failed to find" and is not counted here.
  EXPECT_EQ(Occurrences(messages, "could not find"), 2);
  auto& panel = dynamic_cast<Macros4SmallGUI&>(*macroPanel);
  // Indices stay tied to the names: index 2 is null for inValue3, and inValue4 is still found at
  // index 3 instead of moving up.
  EXPECT_EQ(panel.GetValueKnob(2), nullptr);
  ASSERT_NE(panel.GetValueKnob(3), nullptr);
  Quorvane::StoreSharedValue(macros.Get()->GetCVInputValue("inValue4"), 8.5f);
  panel.Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(panel.GetValueKnob(3)->GetValue()), 8.5f);
}

// Records the addresses the module menu hands on.
struct RecordingLauncher {
  std::vector<std::string> opened;
  ModuleGUI::HelpLauncher Launcher() {
    // The function keeps a pointer to this recorder, so it must be replaced as the panels'
    // launcher before the recorder ends. Returning true tells the menu that the page was opened.
    return [this](const std::string& address) {
      opened.push_back(address);
      return true;
    };
  }
};

TEST_F(PanelFamilyTest, ShowOnlineHelpOpensThePanelsManualPageThroughTheLauncher) {
  RecordingLauncher launcher;
  ModuleGUI::SetHelpLauncher(launcher.Launcher());
  ModuleGUI* lfo = PanelOf(*racks, "LFO");
  // Only needed when the default patch has no LFO. The module is declared before the panel that
  // may use it, so it is destroyed after it.
  ScopedModule module("LFO", racks->GetSynthState());
  std::unique_ptr<ModuleGUI> own;
  if (lfo == nullptr) {
    own = CreatePanel("LFO", racks, module.Get());
    lfo = own.get();
  }
  lfo->HandleMenuOption(ModuleGUI::kMenuShowOnlineHelp);
  EXPECT_EQ(launcher.opened,
            std::vector<std::string>{std::string(ModuleGUI::kManualBaseAddress) + "lfo/"});

  // An empty page disables the item and opens nothing.
  lfo->SetOnlineHelpPage("");
  // With an empty page the choice must do nothing even when it is made directly, past the disabled
  // menu item. The count therefore stays at the one address opened above.
  lfo->HandleMenuOption(ModuleGUI::kMenuShowOnlineHelp);
  EXPECT_EQ(launcher.opened.size(), 1u);
  const juce::PopupMenu menu = lfo->BuildModuleMenu();
  juce::PopupMenu::MenuItemIterator item(menu);
  // The iterator starts in front of the first item, so next() has to be called before getItem().
  ASSERT_TRUE(item.next());
  EXPECT_EQ(item.getItem().text, "Show Online Help");
  EXPECT_FALSE(item.getItem().isEnabled);

  // A launcher that fails is reported.
  ModuleGUI::SetHelpLauncher([](const std::string&) { return false; });
  lfo->SetOnlineHelpPage("lfo");
  CaptureStderr();
  lfo->HandleMenuOption(ModuleGUI::kMenuShowOnlineHelp);
  EXPECT_EQ(GetCapturedStderr(), "ModuleGUI::HandleMenuOption: could not open " +
                                     std::string(ModuleGUI::kManualBaseAddress) + "lfo/\n");
  // An empty function brings back the default launcher. The setting is shared by all panels and
  // would otherwise stay for later tests.
  ModuleGUI::SetHelpLauncher({});
}

TEST_F(PanelFamilyTest, TheDefaultLauncherHandsTheAddressToXdgOpen) {
  // An xdg-open of our own, first in the search path, writes down its argument.
  const auto folder = quorvane::guitest::TestFolder("panel_family_xdg_open");
  const auto script = folder / "xdg-open";
  // The argument is written to a temporary name and then moved into place. A rename within one
  // folder happens in one go, so the loop below never reads half an address.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (folder / "opened").string()
                        << ".tmp\" && mv \"" << (folder / "opened").string() << ".tmp\" \""
                        << (folder / "opened").string() << "\"\n";
  // The script must be executable, or the search through the path would pass it over.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A std::string must not be built from a null pointer, hence the check for an unset variable.
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);

  ModuleGUI::SetHelpLauncher({});
  ScopedModule module("Bias", racks->GetSynthState());
  auto bias = CreatePanel("Bias", racks, module.Get());
  bias->HandleMenuOption(ModuleGUI::kMenuShowOnlineHelp);
  std::string opened;
  // The script runs in a process of its own, so the file appears some time later. The loop looks
  // up to 200 times at 25 ms, about 5 seconds in all, and stops at the first text it reads; a file
  // that is not there yet leaves the string empty.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(folder / "opened");
    std::getline(in, opened);
  }
  // Restored before the check, so the rest of the program finds the system's own tools again
  // whatever the result.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(opened, std::string(ModuleGUI::kManualBaseAddress) + "bias/");
}

// Macro and voltage panels.

TEST(MacroBiVoltsFormatterTest, ShowsTheKnobValueAsPlusMinusFiveVolts) {
  // The formatter takes 5 off the knob value: 5 gives 0, 0 gives -5 and 7.25 gives 2.250. This
  // line ties the text to FormatNumber, and the next one pins the characters themselves.
  EXPECT_EQ(sharedMacroBiVoltsFormatter.Format(5.0), FormatNumber(0.0, 4, 3) + "V");
  EXPECT_EQ(sharedMacroBiVoltsFormatter.Format(5.0), "0.000V");
  EXPECT_EQ(sharedMacroBiVoltsFormatter.Format(0.0), "-5.000V");
  EXPECT_EQ(sharedMacroBiVoltsFormatter.Format(10.0), "5.000V");
  EXPECT_EQ(sharedMacroBiVoltsFormatter.Format(7.25), "2.250V");
  EXPECT_EQ(sharedMacroBiVoltsFormatter.DisplayWidth(), 7.0f);
  EXPECT_FALSE(sharedMacroBiVoltsFormatter.CanParse());
}

// Records what panels report to the host.
class RecordingDelegate : public Quorvane::AutomationHandler::Delegate {
 public:
  // Each call leaves one short text with its index, so a test can compare the order of a whole
  // gesture.
  void BeginParameterChange(uint64_t index) override { events.push_back("begin " + Text(index)); }
  void EndParameterChange(uint64_t index) override { events.push_back("end " + Text(index)); }
  void SetParameter(uint64_t index, float value) override {
    events.push_back("set " + Text(index));
    // The values are kept apart from the events, so that the texts can be compared without any
    // number formatting.
    values.push_back(value);
  }
  std::vector<std::string> events;
  std::vector<float> values;

 private:
  static std::string Text(uint64_t index) { return std::to_string(index); }
};

juce::MouseEvent KnobEvent(Knob& knob, float x, float y) {
  // The position of the press is fixed at y = 10, which matches the point where TurnUp presses. A
  // different start there would make the drag distance inconsistent with it.
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                          juce::ModifierKeys::leftButtonModifier,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &knob,
                          &knob, juce::Time::getCurrentTime(), {x, 10.0f},
                          juce::Time::getCurrentTime(), 1, false);
}

// Presses the knob, drags it up in two steps and lets go.
void TurnUp(Knob& knob) {
  // The pointer goes from y = 10 to 0 and then to -10, two moves of 10 pixels upwards. The release
  // repeats the last position and so adds no movement.
  knob.mouseDown(KnobEvent(knob, 10.0f, 10.0f));
  knob.mouseDrag(KnobEvent(knob, 10.0f, 0.0f));
  knob.mouseDrag(KnobEvent(knob, 10.0f, -10.0f));
  knob.mouseUp(KnobEvent(knob, 10.0f, -10.0f));
}

TEST_F(PanelFamilyTest, TurningAMacroKnobReportsBeginSetsAndEndToTheHost) {
  auto* macros = dynamic_cast<Macros4SmallGUI*>(PanelOf(*racks, "Macros4Small"));
  ASSERT_NE(macros, nullptr);
  Quorvane::AutomationHandler* handler = racks->GetAutomationHandler();
  ASSERT_NE(handler, nullptr);
  // The recorder below lives on the stack, so the document's own delegate is remembered here and
  // put back at the end of the test.
  Quorvane::AutomationHandler::Delegate* documentDelegate = handler->GetDelegate();
  RecordingDelegate host;
  handler->SetDelegate(&host);

  Knob* knob = macros->GetValueKnob(1);
  ASSERT_NE(knob, nullptr);
  const int64_t index = handler->GetIndexForValue(knob->GetLinkedValue());
  // Knob index and host parameter must agree, because the expected texts and the link description
  // below use the number 1.
  ASSERT_EQ(index, 1);
  const float start = *knob->GetLinkedValue();
  TurnUp(*knob);
  // A begin, at least one set and an end. The number of sets is left open, since not every drag
  // event has to change the value.
  ASSERT_GE(host.events.size(), 3u);
  EXPECT_EQ(host.events.front(), "begin 1");
  EXPECT_EQ(host.events.back(), "end 1");
  // Runs from the second event to the last but one, so everything between begin and end must be a
  // set of the same parameter.
  for (size_t i = 1; i + 1 < host.events.size(); ++i) EXPECT_EQ(host.events[i], "set 1");
  ASSERT_FALSE(host.values.empty());
  // The last number reported has to be the module's final value, mapped to the host's range by the
  // link of this parameter.
  EXPECT_FLOAT_EQ(host.values.back(),
                  Quorvane::AutomationHandler::ValueToNormalized(
                      *knob->GetLinkedValue(), handler->GetLinks()[1].description));
  EXPECT_GT(*knob->GetLinkedValue(), start);

  // The same gesture on a voltage source reports nothing.
  host.events.clear();
  ScopedModule voltage("Voltage4", racks->GetSynthState());
  auto voltagePanel = CreatePanel("Voltage4", racks, voltage.Get());
  Knob* voltageKnob = KnobOf(*voltagePanel, "inValue2");
  ASSERT_NE(voltageKnob, nullptr);
  const float before = *voltageKnob->GetLinkedValue();
  TurnUp(*voltageKnob);
  // The value did rise, so the empty event list means that the change went unreported and not that
  // the drag failed.
  EXPECT_GT(*voltageKnob->GetLinkedValue(), before);
  EXPECT_TRUE(host.events.empty());

  // Host automation of macro 3 moves its knob at the next tick, unreported.
  handler->SetNormalizedValue(2, 0.8f);
  Knob* third = macros->GetValueKnob(2);
  // The knob must stand clearly apart from the module value before the tick, or the equality
  // afterwards would prove nothing.
  EXPECT_GT(std::abs(third->GetValue() - *third->GetLinkedValue()), 0.1);
  macros->Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(third->GetValue()), *third->GetLinkedValue());
  EXPECT_TRUE(host.events.empty());

  // In a rack system without automation handler nothing is reported.
  RackSystem otherRacks(racks->GetSynthState(), 2, 1000, nullptr);
  ASSERT_EQ(otherRacks.GetAutomationHandler(), nullptr);
  // The panel shares the macro module with the one in the document, so its knob changes a value
  // that does have a link. Only the rack system it belongs to differs.
  auto loose = CreatePanel("Macros4Small", &otherRacks, macros->GetModule());
  Knob* looseKnob = dynamic_cast<Macros4SmallGUI&>(*loose).GetValueKnob(0);
  ASSERT_NE(looseKnob, nullptr);
  TurnUp(*looseKnob);
  EXPECT_TRUE(host.events.empty());
  // The extra panel is destroyed while its rack system and the recorder still exist, and only then
  // does the document get its delegate back.
  loose.reset();
  handler->SetDelegate(documentDelegate);
}

// Noise and pulse panels.

TEST(NoiseFormatterTest, TheCVFormatterShowsAFrequencyTwentyTimesLower) {
  const NoiseSourceGUI::CustomFreqFormatter audio("Audio: ", 0.0);
  const NoiseSourceGUI::CustomFreqFormatter cv("CV: ", NoiseSourceGUI::kCVOffset);
  EXPECT_EQ(audio.Format(0.0), "Audio: " + sharedHertzFormatter.Format(0.0));
  EXPECT_EQ(audio.Format(0.0), "Audio: 261.63\xE2\x80\x89Hz");
  // A factor of 20 is log2(20) = 4.3219 octaves, so at one volt per octave 0 V is shown as if it
  // were -4.3219 V: 261.63 / 20 = 13.081 Hz.
  EXPECT_EQ(cv.Format(0.0), "CV: " + sharedHertzFormatter.Format(-4.321928024291992));
  EXPECT_EQ(cv.Format(0.0), "CV: 13.081\xE2\x80\x89Hz");  // 261.63 / 20
  // Parsing goes the other way and adds the offset, so a typed CV frequency leads to the knob
  // position that displays it. The text is given without the prefix.
  EXPECT_EQ(cv.Parse("100"), sharedHertzFormatter.Parse("100") + 4.321928024291992);
  EXPECT_EQ(cv.CanParse(), sharedHertzFormatter.CanParse());
  // The prefix adds its own length to the width: 7 characters for "Audio: " and 4 for "CV: ".
  EXPECT_EQ(audio.DisplayWidth(), sharedHertzFormatter.DisplayWidth() + 7.0f);
  EXPECT_EQ(cv.DisplayWidth(), sharedHertzFormatter.DisplayWidth() + 4.0f);
}

TEST(PulseTimeDisplayTest, ShowsMillisecondsOrWithTheX100SwitchSeconds) {
  float x100 = 0.0f;
  // The display keeps the pointer and looks at the switch for each text, so the float has to
  // outlive it.
  const PulseTimeDisplay display(&x100);
  // The length doubles with each volt, starting from a microsecond: 2 to the power of 10 is 1024
  // microseconds, or 1.024 ms.
  EXPECT_EQ(display.Format(10.0), FormatNumber(1.024, 3, 2) + " ms");
  EXPECT_EQ(display.Format(10.0), "1.02 ms");
  x100 = 10.0f;
  EXPECT_EQ(display.Format(10.0), FormatNumber(0.1024, 3, 3) + " s");
  EXPECT_EQ(display.Format(10.0), "0.10 s");
  // 2 to the power of 20 microseconds is 1.0486 s, and a hundred times that is 104.86 s, shown
  // with three digits as 105.
  EXPECT_EQ(display.Format(20.0), "105 s");
  x100 = 2.0f;  // exactly 2 counts as off
  EXPECT_EQ(display.Format(10.0), "1.02 ms");
  // The switch counts as on only above 2, so the smallest step past it already changes the unit.
  x100 = 2.0001f;
  EXPECT_EQ(display.Format(10.0), "0.10 s");
  EXPECT_EQ(PulseTimeDisplay().Format(10.0), "1.02 ms");  // no switch: milliseconds
  EXPECT_EQ(display.DisplayWidth(), 8.0f);
}

TEST_F(PanelFamilyTest, NoiseAndPulseBubblesUseThePanelsOwnFormatters) {
  ScopedModule noise("NoiseSource", racks->GetSynthState());
  auto noisePanel = CreatePanel("NoiseSource", racks, noise.Get());
  for (const char* frequency : {"inLowpassFreq", "inHighpassFreq"}) {
    SCOPED_TRACE(frequency);
    Knob* knob = KnobOf(*noisePanel, frequency);
    ASSERT_NE(knob, nullptr);
    knob->GetBubble()->SetValue(1.0);
    // The bubble has two lines for the same knob value: the frequency at 1 V and below it the one
    // 4.3219 octaves lower.
    EXPECT_EQ(knob->GetBubble()->GetText(),
              "Audio: " + sharedHertzFormatter.Format(1.0) +
                  "\nCV: " + sharedHertzFormatter.Format(1.0 - 4.321928024291992));
  }

  ScopedModule pulse("Pulse", racks->GetSynthState());
  auto pulsePanel = CreatePanel("Pulse", racks, pulse.Get());
  Knob* length = KnobOf(*pulsePanel, "inPulseLength");
  ASSERT_NE(length, nullptr);
  float* x100 = pulse.Get()->GetCVInputValue("inX100");
  ASSERT_NE(x100, nullptr);
  Quorvane::StoreSharedValue(x100, 0.0f);
  length->GetBubble()->SetValue(10.0);
  EXPECT_EQ(length->GetBubble()->GetText(), "1.02 ms");
  Quorvane::StoreSharedValue(x100, 10.0f);  // read whenever a text is made
  // The knob value is the same as before. Setting it again makes the bubble build a new text,
  // which now finds the switch on.
  length->GetBubble()->SetValue(10.0);
  EXPECT_EQ(length->GetBubble()->GetText(), "0.10 s");

  // Without module the length shows in milliseconds.
  CaptureStderr();
  // There is no switch value to point to without a module, so the display behaves as if the switch
  // were off.
  auto unbound = CreatePanel("Pulse", racks, nullptr);
  GetCapturedStderr();
  KnobOf(*unbound, "inPulseLength")->GetBubble()->SetValue(10.0);
  EXPECT_EQ(KnobOf(*unbound, "inPulseLength")->GetBubble()->GetText(), "1.02 ms");
}

TEST_F(PanelFamilyTest, ThePreviewImageIsThePanelDrawnAtTwiceItsSize) {
  auto image = Quorvane::ModuleFactory::GetInstance().GetImageForTypeName("Voltage4");
  ASSERT_NE(image, nullptr);
  const juce::Image& picture = image->GetImage();
  ScopedModule module("Voltage4", racks->GetSynthState());
  auto panel = CreatePanel("Voltage4", racks, module.Get());
  EXPECT_EQ(picture.getWidth(), panel->getWidth() * 2);
  EXPECT_EQ(picture.getHeight(), panel->getHeight() * 2);
  // The scaling of 0.5 tells whoever draws the picture to halve it, which gives the panel's own
  // size again.
  EXPECT_EQ(static_cast<double>(picture.getProperties()->getWithDefault("scaling", 0.0)), 0.5);
  // The panel's bitmap, pixel for pixel.
  const juce::Image& face = panel->GetBackground();
  // The same coordinates are used in both images, so the bitmap itself must have the doubled
  // resolution. One point lies near the top left corner, the other five pixels in from the right
  // edge at half height.
  for (juce::Point<int> at : {juce::Point<int>(4, 4),
                              juce::Point<int>(picture.getWidth() - 5, picture.getHeight() / 2)}) {
    // Setting the alpha bits on both sides limits the comparison to the colours, so a difference
    // in how the two images store opacity does not matter.
    EXPECT_EQ(quorvane::guitest::Argb(picture, at.x, at.y) | 0xFF000000u,
              quorvane::guitest::Argb(face, at.x, at.y) | 0xFF000000u);
  }
  // Drawn once, then kept.
  EXPECT_EQ(Quorvane::ModuleFactory::GetInstance().GetImageForTypeName("Voltage4"), image);
}

// The module browser shows the registry's previews: the item of a type with
// a panel class is enabled (a click on it adds a module).
TEST_F(PanelFamilyTest, TheModuleBrowsersItemsShowTheRegistrysPreviews) {
  using QuorvaneGUI::NewModulePanel;
  QuorvaneGUI::ModuleBrowserDelegate& delegate = *synth->GetRunningDocument();
  const juce::Image preview = NewModulePanel::RegistryPreview(delegate, "Voltage4");
  ASSERT_TRUE(preview.isValid());
  const auto image = Quorvane::ModuleFactory::GetInstance().GetImageForTypeName("Voltage4");
  ASSERT_NE(image, nullptr);
  // Equal pixel data pointers mean that the browser shares the factory's picture instead of
  // drawing or copying one.
  EXPECT_EQ(preview.getPixelData(), image->GetImage().getPixelData());
  // The item gets the preview as a function, and it is enabled here because that function returns
  // a valid image for the type.
  NewModulePanel::ModuleItem item("Voltage4", &delegate, &NewModulePanel::RegistryPreview);
  EXPECT_TRUE(item.IsEnabled());
  // A type without a panel class has no preview.
  EXPECT_FALSE(NewModulePanel::RegistryPreview(delegate, "InternalStereoAudioOut").isValid());
}

TEST_F(PanelFamilyTest, ScreenshotOfPanelsInARack) {
  Quorvane::Document* document = synth->GetRunningDocument();
  for (const char* type : {"ADSR", "LFO", "SVF", "Mixer5", "Voltage4", "NoiseSource", "Pulse",
                           "DualMixer", "Quantizer", "SlewLimiter"}) {
    int32_t result = -1;
    // A type that cannot be created is named in the message, and the loop goes on with the others
    // so that the screenshot still shows them.
    EXPECT_NE(document->CreateModule(type, 3, -1, nullptr, &result), nullptr) << type;
  }
  racks->setVisible(true);
  // Taken from the origin at normal scale, so that positions in the racks are also pixel positions
  // in the picture.
  const juce::Image shot = racks->createComponentSnapshot({0, 0, 1500, racks->getHeight()});
  quorvane::guitest::SaveScreenshot(shot, "panel_family_in_racks");
  const auto rack = racks->GetRack(3)->getBounds();
  quorvane::guitest::SaveScreenshot(shot.getClippedImage(rack.withWidth(1010)),
                                    "panel_family_rack_3");
  // Each new panel's bitmap is drawn where it stands.
  for (const char* type : {"ADSR", "Voltage4", "Pulse", "SlewLimiter"}) {
    SCOPED_TRACE(type);
    ModuleGUI* panel = nullptr;
    // There is no early exit, so if the rack holds several panels of the type, the last one is
    // examined.
    for (ModuleGUI* candidate : racks->GetRackModules(3))
      if (candidate->GetModule()->GetTypeName() == type) panel = candidate;
    ASSERT_NE(panel, nullptr);
    // Converts the panel's own bounds through its parents into the rack system's coordinates,
    // which are those of the screenshot.
    const juce::Rectangle<int> area = racks->getLocalArea(panel, panel->getLocalBounds());
    const juce::Image face = shot.getClippedImage(area);
    // Not a single pixel may have the colour of a panel without bitmap, so a face that is drawn
    // only in part fails as well.
    EXPECT_EQ(quorvane::guitest::CountPixels(face, face.getBounds(), ModuleGUI::kNoBitmapColour),
              0);
    EXPECT_EQ(quorvane::guitest::CountPixels(face, face.getBounds(), 0xFF111111u), 0);
  }
}

}  // namespace
}  // namespace QuorvaneGUI
