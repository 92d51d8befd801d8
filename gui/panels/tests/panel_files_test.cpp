// The staged panel files against the modules: every definition loads through
// the definition loader and binds to a module of its type without a loader or
// control message, every declared port of the module has a control (every
// input that is no button or switch, and every output, a jack), the controls
// the panel classes look up by name are there and of the right kind, and each
// background is exactly twice the panel size.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/llon.h"
#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/nd4_module.h"
#include "engine/synth_state.h"
#include "gui/controls/connection_handler.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_displays.h"
#include "gui/controls/sketch_jack.h"
#include "modules/module_types.h"

namespace QuorvaneGUI {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

const fs::path kProduct = QUORVANE_STAGED_PRODUCT;

// A panel as the panel base builds it outside the racks: each control placed,
// jacks given the module (no cable handler), then bound.
class TestPanel : public juce::Component, public GUIDefinitionLoader {
 public:
  // The module may be null: the tests that look only at the order or the kind of controls load
  // their panels without one.
  explicit TestPanel(Quorvane::Module* module) : GUIDefinitionLoader(nullptr), module(module) {}
  // This calls the class's own deleteAllChildren below, which hides juce::Component's and only
  // detaches. The JUCE one would delete controls that the loader owns. The body runs before the
  // base destructors, so the loader is still whole here.
  ~TestPanel() override { deleteAllChildren(); }

  // In the order AddControl received them, placeholders included; the test of controls and jacks
  // depends on that order.
  std::vector<SketchControl*> placed;
  std::vector<juce::Rectangle<int>> bounds;

 protected:
  void AddControl(SketchControl* control, int x, int y, int width, int height) override {
    placed.push_back(control);
    bounds.push_back({x, y, width, height});
    // A cross-cast, since SketchControl is not itself known here as a component. A control that is
    // none stays in the placed list, but is neither shown nor set up.
    auto* component = dynamic_cast<juce::Component*>(control);
    if (component == nullptr) return;  // a placeholder
    component->setBounds(x, y, width, height);
    addAndMakeVisible(component);
    // Done before SetupControl, so that a jack already has its module when it is bound. The cast
    // gives null for controls that are not jacks.
    if (auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(control)) jack->SetModule(module);
    control->SetupControl(module);
  }

 private:
  // Controls belong to the loader; the panel only shows them.
  void deleteAllChildren() { removeAllChildren(); }

  Quorvane::Module* module;
};

// One entry of the panel source. The name serves both as the stem of the definition file and as
// the name of the background image; the unit ("strip", "one" or another) decides the expected
// height; the width is half the background's width in pixels.
struct PanelSource {
  std::string name, module, unit;
  int width = 0;
};

// Parses the panel source anew at each call, one entry per table element, in the table's order. A
// stream that fails to open does not throw but leaves the text empty. Should the list come back
// empty, the loops over it would check nothing, which is why the first test pins the number of
// entries.
std::vector<PanelSource> ReadSource() {
  std::ifstream in(QUORVANE_PANEL_SOURCE);
  std::stringstream text;
  text << in.rdbuf();
  zyq::Llon root = zyq::Llon::Deserialize(text.str());
  std::vector<PanelSource> panels;
  for (std::size_t i = 0; i < root.GetTableSize(); ++i) {
    zyq::Llon& p = root[i];
    panels.push_back(
        {p["name"].text, p["module"].text, p["unit"].text, static_cast<int>(p["width"].number)});
  }
  return panels;
}

class PanelFilesTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite: the module types must be registered before
  // CreateModule is asked for one, and the three paths set before a panel or an image is loaded.
  static void SetUpTestSuite() {
    Quorvane::RegisterAllModuleTypes();
    GUIDefinitionLoader::SetDefinitionPath((kProduct / "Modules").string());
    ImageFactory::SetImagePath((kProduct / "Bitmaps").string());
    FontFactory::SetFontPath((kProduct / "Fonts").string());
  }

  Quorvane::SynthState& state = Quorvane::ModuleFactory::GetPreviewSynthState();
};

// Looks for known phrases anywhere in the captured text, so other output on stderr is tolerated.
// The search is case-sensitive, hence "could not find" in both spellings; a message worded
// differently has to be added here to be noticed.
bool HasMessage(const std::string& text) {
  for (const char* word :
       {"could not find", "could not create", "can't tell whether", "unimplemented",
        "failed to load", "file not found", "parse error", "Could not find"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// The declared ports of a module by kind.
struct Ports {
  std::set<std::string> plainInputs;  // inputs a cable must reach
  std::set<std::string> panelInputs;  // buttons and switches
  std::set<std::string> outputs;      // CV, audio and MIDI outputs
  std::set<std::string> leds;
};

// Sorts each registered name into at most one set; the first branch that matches wins. A port with
// a CV input descriptor is judged by its kind, and an LED output is taken before the other
// outputs, so it is not asked to have a jack. A name that matches no branch is left out and goes
// unchecked.
Ports DeclaredPorts(Quorvane::Module& module) {
  Ports ports;
  for (const auto& [name, entry] : module.GetDSP()->IORegistry().ByName()) {
    const std::string n(name);
    if (Quorvane::VarInputDesc* d = module.GetCVInputDesc(n)) {
      // Knob kinds count as panel inputs along with buttons and switches: the panel must have a
      // control linked to them, but no jack is demanded.
      const bool panel = d->kind == Quorvane::VarInputDesc::kButton ||
                         d->kind == Quorvane::VarInputDesc::kSwitch ||
                         d->kind == Quorvane::VarInputDesc::kKnob ||
                         d->kind == Quorvane::VarInputDesc::kSquareKnob;
      (panel ? ports.panelInputs : ports.plainInputs).insert(n);
    } else if (module.HasAudioInput(n) || module.HasMidiInput(n)) {
      ports.plainInputs.insert(n);
    } else if (module.HasLedOutput(n)) {
      ports.leds.insert(n);
    } else if (module.HasCVOutput(n) || module.HasAudioOutput(n) || module.HasMidiOutput(n)) {
      ports.outputs.insert(n);
    }
  }
  return ports;
}

TEST_F(PanelFilesTest, EveryModuleTypeWithAPanelHasItsDefinitions) {
  const std::vector<PanelSource> source = ReadSource();
  // 39 definitions over 37 module types, so some types have more than one panel. Both counts
  // change when a panel is added for a new type, only this one when a known type gets another
  // panel.
  EXPECT_EQ(source.size(), 39u);
  std::set<std::string> types;
  for (const PanelSource& p : source) {
    types.insert(p.module);
    EXPECT_TRUE(fs::is_regular_file(kProduct / "Modules" / (p.name + ".zyq-gui"))) << p.name;
  }
  EXPECT_EQ(types.size(), 37u);
  for (const char* noPanel : {"QuorvaneMidiInput", "InternalStereoAudioOut"})
    EXPECT_EQ(types.count(noPanel), 0u);
}

// Works in two passes. The first loads every definition and gathers, per module type, the links of
// its controls and the ports its jacks are bound to. The second compares these with what the
// module declares. The sets are joined over all definitions of a type, so a port that only one of
// its panels carries still counts as reached.
TEST_F(PanelFilesTest, DefinitionsLoadAndBindWithoutMessagesAndReachEveryPort) {
  // Per module type: the ports its definitions bind.
  std::map<std::string, std::set<std::string>> linked, jacked;
  std::map<std::string, Quorvane::Module*> modules;
  for (const PanelSource& p : ReadSource()) {
    SCOPED_TRACE(p.name);
    // A reference into the map: null when the type is met first, and the assignment below then
    // stores the new module for later definitions of the same type.
    Quorvane::Module*& module = modules[p.module];
    if (module == nullptr)
      module = Quorvane::ModuleFactory::GetInstance().CreateModule(p.module, state);
    ASSERT_NE(module, nullptr);
    TestPanel panel(module);
    // The capture spans the load alone, so the messages checked below belong to this definition.
    CaptureStderr();
    const bool loaded = panel.Load(p.name, "", false);
    const std::string messages = GetCapturedStderr();
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(HasMessage(messages)) << messages;
    EXPECT_GT(panel.placed.size(), 0u);
    for (std::size_t i = 0; i < panel.placed.size(); ++i) {
      SketchControl* control = panel.placed[i];
      linked[p.module].insert(control->link);
      // A jack counts once it is linked to its port (no cable handler here).
      if (auto* jack = dynamic_cast<SketchJack*>(control)) {
        // An input jack must carry its own link as port and this very module; any other jack must
        // be an output with the same two matches. A jack that is neither counts as unbound.
        const bool bound = jack->IsInput()
                               ? jack->GetInputLink().port == control->link &&
                                     jack->GetInputLink().module == module
                               : jack->IsOutput() && jack->GetOutputLink().port == control->link &&
                                     jack->GetOutputLink().module == module;
        EXPECT_TRUE(bound) << control->fullName;
        if (bound) jacked[p.module].insert(control->link);
      }
    }
  }
  // Starts only after all definitions are loaded, since a port may be reached by a later panel of
  // the same type.
  for (auto& [type, module] : modules) {
    SCOPED_TRACE(type);
    const Ports ports = DeclaredPorts(*module);
    // Indexing with a type that has no jacks makes an empty set, so each missing port is reported
    // by name. In a set the count is 0 or 1.
    for (const std::string& port : ports.plainInputs)
      EXPECT_EQ(jacked[type].count(port), 1u) << port;
    for (const std::string& port : ports.outputs) EXPECT_EQ(jacked[type].count(port), 1u) << port;
    for (const std::string& port : ports.panelInputs)
      EXPECT_EQ(linked[type].count(port), 1u) << port;
    for (const std::string& port : ports.leds) EXPECT_EQ(linked[type].count(port), 1u) << port;
    // The panels that pointed at the module were destroyed at the end of their turn in the first
    // loop, so nothing of theirs outlives it.
    module->Release();
  }
}

// For each key, a control that is no jack may not follow a jack that came first. Jack then knob
// fails: the jack enters jackFirst and the knob finds it there. Knob, jack, knob passes, because
// the jack finds its key already seen and is not entered.
TEST_F(PanelFilesTest, ControlsWithALinkComeBeforeTheJackOfThatLink) {
  for (const PanelSource& p : ReadSource()) {
    TestPanel panel(nullptr);
    // The output is caught only to keep it out of the test log; with no module to bind to,
    // messages say nothing about the order.
    CaptureStderr();
    panel.Load(p.name, "", false);
    GetCapturedStderr();
    std::set<std::string> jackFirst;
    std::set<std::string> seen;
    for (SketchControl* control : panel.placed) {
      // The link, plus whatever follows from the last ":m" in the full name. With the link inRate
      // and a full name ending in ":m2" the key is "inRate:m2", so it is compared apart from a
      // plain inRate.
      const std::string key =
          control->link + (control->fullName.find(":m") != std::string::npos
                               ? control->fullName.substr(control->fullName.rfind(":m"))
                               : "");
      const bool jack = dynamic_cast<SketchJack*>(control) != nullptr;
      if (!jack && jackFirst.count(key) != 0) ADD_FAILURE() << p.name << ": " << key;
      if (jack && seen.count(key) == 0) jackFirst.insert(key);
      // Must come after the check above: entered earlier, a jack would find its own key and never
      // be taken for the first.
      seen.insert(key);
    }
  }
}

// The controls that the panel classes look up by name, and the kind each must be.
enum class Kind { kKnob, kButton, kInvisibleButton, kDisplay, kLed, kPlaceholder, kAny };
// One demand on one definition. A definition that needs several kinds of control has several rows,
// and each row loads its panel afresh.
struct Required {
  const char* definition;
  // Handed to the loader's Get as they stand. The form with a prefix tells apart controls that
  // share a link: the master clocks need inDiv both as a button and as a display.
  std::vector<std::string> names;
  Kind kind;
};

// Counts from 1: the base "inStepCV" with 8 gives inStepCV1 to inStepCV8.
std::vector<std::string> Numbered(const std::string& base, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(base + std::to_string(i));
  return names;
}

std::vector<Required> RequiredControls() {
  std::vector<Required> rows = {
      {"stereo-output", {"inGain", "inEffectAmount1", "inEffectAmount2"}, Kind::kKnob},
      {"adsr", {"inAttack", "inDecay", "inRelease", "inSustain"}, Kind::kKnob},
      {"macros-4-1u", Numbered("inValue", 4), Kind::kKnob},
      {"voltage-4", Numbered("inValue", 4), Kind::kKnob},
      {"lfo", {"inFrequency", "inPulseWidth", "inPhase", "inRandom"}, Kind::kKnob},
      {"gate-sequencer", {"inSequenceLength"}, Kind::kKnob},
      {"gate-cv-sequencer", {"inSequenceLength", "inCVRangeStart", "inCVRangeWidth"}, Kind::kKnob},
      {"gate-cv-sequencer", Numbered("inStepCV", 8), Kind::kKnob},
      {"gate-cv-sequencer", {"inQuantize"}, Kind::kAny},
      {"vca",
       {"1x-knob-light-grey:inAmplitude1", "1x-knob-light-grey:inAmplitude2", "inBias"},
       Kind::kKnob},
      {"dual-vca",
       {"1x-knob-light-grey:inAmplitude1", "1x-knob-light-grey:inAmplitude2", "inBias"},
       Kind::kKnob},
      {"state-variable-filter",
       {"inCutoff", "inQ", "inSelfModulation", "inLPHPMix", "inAudioInAttenuator", "inFMAmount"},
       Kind::kKnob},
      {"clock", {"inSwing"}, Kind::kKnob},
      {"clock", {"outTempoWithoutMod", "text-display-center:inDiv"}, Kind::kDisplay},
      {"clock", {"inPlay"}, Kind::kInvisibleButton},
      {"noise",
       {"inDensity", "inLowpassFreq", "inLowpassQ", "inHighpassFreq", "inHighpassQ",
        "inOutputLevel"},
       Kind::kKnob},
      {"full-mix-5", Numbered("inVolume", 5), Kind::kKnob},
      {"full-mix-5", {"inOutputLevel"}, Kind::kKnob},
      {"polarizing-mix-5", Numbered("inVolume", 5), Kind::kKnob},
      {"polarizing-mix-5", {"inOutputLevel"}, Kind::kKnob},
      {"mix-8", Numbered("inVolume", 8), Kind::kKnob},
      {"dual-mix-3",
       {"inVolume1_1", "inVolume2_1", "inVolume3_1", "inVolume1_2", "inVolume2_2", "inVolume3_2"},
       Kind::kKnob},
      {"quantizer", {"inFineTune"}, Kind::kKnob},
      {"pulse", {"inPulseLength", "inCutoff", "inAmplitude", "inFilterGain"}, Kind::kKnob},
      {"audio-delay", {"inDelayTime", "inFeedbackAmount"}, Kind::kKnob},
      {"dual-audio-delay", {"inDelayTime", "inFeedbackAmount"}, Kind::kKnob},
      {"output-effect-delay", {"inDelay", "inWet"}, Kind::kKnob},
      {"output-effect-reverb", {"inMix"}, Kind::kKnob},
      {"sarvel-filter", {"inCutoff", "inResonator", "inOutputGain", "inQ"}, Kind::kKnob},
      {"sarvel-filter", {"display"}, Kind::kPlaceholder},
      {"on-screen-small-keyboard-octaves", Numbered("outOctaveLed", 7), Kind::kLed},
      {"compact-vco",
       {"inFrequency", "inFrequencyFine", "inFrequencyHertz", "inWaveshape", "inSubFM"},
       Kind::kKnob},
      {"classic-vco",
       {"inFrequency", "inFrequencyFine", "inFrequencyHertz", "inFMAmount", "inPulseWidth"},
       Kind::kKnob},
      {"slew-limiter", {"inRate", "inUpDown"}, Kind::kKnob},
      {"portamento", {"inRate"}, Kind::kKnob},
      {"level", {"level"}, Kind::kPlaceholder},
      {"patch-info", {"description", "soundDesigner"}, Kind::kPlaceholder},
  };
  // Both master clock definitions must meet the same three rows, so this adds six.
  for (const char* clock : {"master-clock-standalone", "master-clock-plug-in"}) {
    rows.push_back({clock, {"inTempo", "inSwing"}, Kind::kKnob});
    rows.push_back({clock, {"inPlay", "push-button-orange:inDiv"}, Kind::kButton});
    rows.push_back({clock, {"outTempoWithoutMod", "text-display-center:inDiv"}, Kind::kDisplay});
  }
  return rows;
}

// Derived classes pass too, as the casts ask for the kind or anything built on it. A null control
// fails every kind but kAny.
bool IsKind(SketchControl* control, Kind kind) {
  switch (kind) {
    case Kind::kKnob:
      return dynamic_cast<Knob*>(control) != nullptr;
    case Kind::kButton:
      return dynamic_cast<MomentaryButton*>(control) != nullptr;
    case Kind::kInvisibleButton:
      return dynamic_cast<SketchInvisibleMomentaryButton*>(control) != nullptr;
    case Kind::kDisplay:
      return dynamic_cast<SketchTextDisplay*>(control) != nullptr;
    case Kind::kLed:
      return dynamic_cast<Led*>(control) != nullptr;
    case Kind::kPlaceholder:
      return dynamic_cast<SketchControlPlaceholder*>(control) != nullptr;
    // True even for null, so such a row rests on the lookup having written nothing to stderr.
    case Kind::kAny:
      return true;
  }
  return false;
}

TEST_F(PanelFilesTest, PanelsHoldTheControlsTheirPanelClassesLookUp) {
  for (const Required& row : RequiredControls()) {
    TestPanel panel(nullptr);
    CaptureStderr();
    ASSERT_TRUE(panel.Load(row.definition, "", false)) << row.definition;
    // Drops what the load wrote, so that the checks below see only the output of the lookups.
    GetCapturedStderr();
    for (const std::string& name : row.names) {
      CaptureStderr();
      SketchControl* control = panel.Get(name);
      const std::string messages = GetCapturedStderr();
      // Stricter than the load test: any text at all fails here, not just the known phrases.
      EXPECT_EQ(messages, "") << row.definition << ": " << name;
      EXPECT_TRUE(IsKind(control, row.kind)) << row.definition << ": " << name;
    }
  }
}

TEST_F(PanelFilesTest, BackgroundsAreTwiceThePanelSize) {
  for (const PanelSource& p : ReadSource()) {
    SCOPED_TRACE(p.name);
    // A default image is invalid, so one that was never filled in stops the test at the assertion
    // below.
    juce::Image background;
    ImageFactory::GetImage(background, ImageFactory::GetImagePath(), p.name);
    ASSERT_TRUE(background.isValid());
    if (p.unit == "strip") {  // the key strip lies inside the keyboard panel
      EXPECT_LT(background.getHeight(), 276);
      continue;
    }
    EXPECT_EQ(background.getWidth(), 2 * p.width);
    // In points these are 138 for a panel of unit "one" and 345 for the others.
    EXPECT_EQ(background.getHeight(), p.unit == "one" ? 276 : 690);
  }
}

// Every panel's title shows whole: its ink (the near-white of the title) in
// the title band keeps clear of both edges of the panel. A title wider than
// its panel ("Glide" on the narrow Glide panel) would run into an edge.
TEST_F(PanelFilesTest, EveryTitleShowsWholeInsideItsPanel) {
  for (const PanelSource& p : ReadSource()) {
    if (p.unit == "strip") continue;  // no title
    SCOPED_TRACE(p.name);
    juce::Image background;
    ImageFactory::GetImage(background, ImageFactory::GetImagePath(), p.name);
    ASSERT_TRUE(background.isValid());
    // The band above the title's rule (16 or 25 points, twice in pixels).
    const int band = 2 * (p.unit == "one" ? 16 : 25) - 6;
    // Start values outside the image on the opposite sides, so the first ink pixel sets both, and
    // right stays -1 when there is none.
    int left = background.getWidth(), right = -1;
    for (int y = 2; y < band; ++y) {
      for (int x = 0; x < background.getWidth(); ++x) {
        const juce::Colour c = background.getPixelAt(x, y);
        // All three channels must be above 208, which leaves out strong tints: (255, 255, 200) is
        // no ink.
        if (c.getRed() > 0xD0 && c.getGreen() > 0xD0 && c.getBlue() > 0xD0) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    ASSERT_GE(right, 0) << "no title ink";
    EXPECT_GE(left, 6);
    // The mirror of the check on the left, six clear columns on each side. In a background 120
    // wide, left may be 6 at least (columns 0 to 5 clear) and right 113 at most (114 to 119
    // clear).
    EXPECT_LE(right, background.getWidth() - 7);
    // Centred: as much room on either side, within a few pixels.
    EXPECT_NEAR(left, background.getWidth() - 1 - right, 4);
  }
}

}  // namespace
}  // namespace QuorvaneGUI
