// Host automation of the output section and the master clock through the
// plug-in itself: the engine library's entry linked into the test program
// and driven by the VST2 test host. Gestures on the panels' knobs and buttons
// reach the host as the begin, the sets and the end of an edit; host changes
// move the knobs at the next tick without going back to the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "document/automation_handler.h"
#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module.h"
#include "gui/controls/knob.h"
#include "gui/controls/momentary_button.h"
#include "gui/rack/panels/clock_panels.h"
#include "gui/rack/panels/output_panels.h"
#include "gui/rack/panels/panel_registration.h"
#include "gui/rack/panels/tests/gui/support/panel_gesture_helpers.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/testhost/test_host.h"

namespace QuorvaneGUI {
namespace {

using Quorvane::AutomationHandler;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// These numbers serve both as host parameter indices and as positions in the document's list of
// links, where ModuleValueFor looks them up directly. They must change together with the order of
// that list.
constexpr int32_t kGain = 4;
constexpr int32_t kEffectAmount1 = 5;
constexpr int32_t kTempo = 9;
constexpr int32_t kPlay = 10;
constexpr int32_t kSwing = 11;
constexpr int32_t kDiv = 12;

// A copy of one host request. ExpectGesture checks the value for sets only; for a begin or an end
// it carries nothing the tests rely on.
struct Edit {
  int32_t opcode;
  int32_t index;
  float value;
};

class OutputAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Panel classes and the product folder are set up before the entry is called, so that they are
    // in place by the time the plug-in builds its documents and racks.
    RegisterModulePanels();
    setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
    std::string error;
    ASSERT_TRUE(host.UseEntry(&GenericVSTPluginMain, &error)) << error;
    // The static cast checks nothing at run time. It holds because the effect was made by
    // GenericVSTPluginMain just above.
    plugin = static_cast<GenericVSTPlugin*>(Vst2::PluginBase::FromAeffect(host.effect()));
    ASSERT_NE(plugin, nullptr);
    host.Resume();
    host.Render({512});
    // As the editor's first open does: the plug-in's documents get their
    // racks from now on.
    plugin->Controller()->DoSpecialRequest(kRequestRebuildView, nullptr, nullptr);
    synth = dynamic_cast<Quorvane::Synth*>(plugin->Engine());
    ASSERT_NE(synth, nullptr);
    // This cast depends on the rebuild request above: until then the document need not have a rack
    // view.
    auto* view = dynamic_cast<RackDocumentView*>(&Document().GetView());
    ASSERT_NE(view, nullptr) << "the plug-in's documents have no rack view";
    racks = view->GetRackSystem();
    ASSERT_NE(racks, nullptr);
    output = dynamic_cast<StereoAudioOutGUI*>(PanelOf("StereoAudioOut"));
    clock = dynamic_cast<MasterClockGUI*>(PanelOf("MasterClock"));
    // The delay panel is fetched from the document under its special name, not searched for in the
    // racks as the other two are.
    delayPanel = dynamic_cast<ModuleGUI*>(Document().GetSpecialModuleGUI("Effect/Delay"));
    ASSERT_NE(output, nullptr);
    ASSERT_NE(clock, nullptr);
    ASSERT_NE(delayPanel, nullptr);
    // Whatever the plug-in sent while it was set up is dropped, so that Edits() starts out empty
    // in each test.
    host.ClearRequests();
  }

  Quorvane::Document& Document() { return *synth->GetRunningDocument(); }

  ModuleGUI* PanelOf(const std::string& type) {
    // Walks the racks in order and returns the first panel whose module has the type. Panels
    // without a module are skipped, and null means that no rack holds such a panel, which SetUp
    // turns into a failure.
    for (size_t i = 0; i < racks->GetRackCount(); ++i) {
      for (ModuleGUI* panel : racks->GetRackModules(i)) {
        if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == type)
          return panel;
      }
    }
    return nullptr;
  }

  // The edits of host parameters the plug-in sent since the last clear.
  std::vector<Edit> Edits() const {
    std::vector<Edit> edits;
    // Requests of other kinds are left out and the order of the rest is kept, which ExpectGesture
    // needs to tell the begin from the end.
    for (const auto& r : host.Requests()) {
      if (r.opcode == audioMasterAutomate || r.opcode == audioMasterBeginEdit ||
          r.opcode == audioMasterEndEdit)
        edits.push_back({r.opcode, r.index, r.opt});
    }
    return edits;
  }

  // The host value of a module value, as the document maps it.
  float Normalized(const float* value) {
    // The value must be one the document links to a host parameter, since the index found here
    // selects the description that holds its mapping. TurnKnob has its linked flag for knobs that
    // do not meet this.
    AutomationHandler& automation = Document().GetAutomationHandler();
    const int64_t index = automation.GetIndexForValue(value);
    EXPECT_GE(index, 0);
    return AutomationHandler::ValueToNormalized(
        Quorvane::LoadSharedValue(value),
        automation.GetLinks()[static_cast<size_t>(index)].description);
  }

  float ModuleValueFor(int32_t parameter, float normalized) {
    // The way back from Normalized: it turns a host value into the module value the same link
    // would give, so expectations follow the document's mapping instead of repeating its ranges.
    const auto& link = Document().GetAutomationHandler().GetLinks()[static_cast<size_t>(parameter)];
    return AutomationHandler::NormalizedToValue(normalized, link.description);
  }

  // Checks one gesture: a begin, one set per step carrying the value after
  // that step, and an end, all for parameter.
  void ExpectGesture(int32_t parameter, const std::vector<float>& values) {
    const std::vector<Edit> edits = Edits();
    // Three steps make five edits: the begin at 0, sets at 1 to 3 and the end at 4. That is why
    // step i is compared with edit i + 1. A wrong count leaves this helper at once, before the
    // indexing below, but the calling test goes on.
    ASSERT_EQ(edits.size(), values.size() + 2);
    EXPECT_EQ(edits.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(edits.back().opcode, audioMasterEndEdit);
    for (const Edit& e : edits) EXPECT_EQ(e.index, parameter);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(edits[i + 1].opcode, audioMasterAutomate);
      EXPECT_FLOAT_EQ(edits[i + 1].value, values[i]) << "step " << i;
    }
  }

  // Drags knob up by steps steps, noting the host value after each when the
  // knob's value is linked to a host parameter.
  std::vector<float> TurnKnob(Knob& knob, int steps, bool linked = true) {
    std::vector<float> after;
    // The pointer starts at the knob's centre and x never changes, so only the vertical travel
    // turns the knob.
    const float x = static_cast<float>(knob.getWidth()) * 0.5f;
    float y = static_cast<float>(knob.getHeight()) * 0.5f;
    knob.mouseDown(paneltest::MouseAt(knob, x, y));
    for (int i = 0; i < steps; ++i) {
      // Screen coordinates grow downwards, so a smaller y means up. Each event moves by exactly
      // one step length, and y may well leave the knob's bounds during a long drag.
      y -= static_cast<float>(knob.GetStepLength());
      knob.mouseDrag(paneltest::MouseAt(knob, x, y));
      // The value is read back after each event, so the expected sets come from what the module
      // really holds and not from a calculation of the step size.
      if (linked) after.push_back(Normalized(knob.GetLinkedValue()));
    }
    knob.mouseUp(paneltest::MouseAt(knob, x, y));
    return after;
  }

  // The host is the only member here that owns anything. The pointers below are borrowed from the
  // plug-in it runs and are of no use once it has gone.
  Vst2::TestHost host;
  GenericVSTPlugin* plugin = nullptr;
  Quorvane::Synth* synth = nullptr;
  RackSystem* racks = nullptr;
  StereoAudioOutGUI* output = nullptr;
  MasterClockGUI* clock = nullptr;
  ModuleGUI* delayPanel = nullptr;
};

TEST_F(OutputAutomationTest, TurningTheGainKnobSendsBeginASetPerStepAndEnd) {
  Knob* gain = output->GetGainKnob();
  ASSERT_NE(gain, nullptr);
  // Gives the knob a known start with room to rise. Passing false keeps this change from the host:
  // a report would add an edit and break the count in ExpectGesture.
  gain->SetValue(1.0, false);
  const std::vector<float> steps = TurnKnob(*gain, 3);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_LT(steps[0], steps[1]);
  EXPECT_LT(steps[1], steps[2]);
  ExpectGesture(kGain, steps);
  EXPECT_FLOAT_EQ(host.GetParameter(kGain), steps.back());
}

TEST_F(OutputAutomationTest, AHostChangeOfTheGainMovesTheKnobAtTheNextTickWithoutReport) {
  host.SetParameter(kGain, 0.25f);
  // The block is rendered before the module value is checked, so that the engine has had its
  // chance to take over the host's change.
  host.Render({512});
  const float expected = ModuleValueFor(kGain, 0.25f);
  EXPECT_FLOAT_EQ(*output->GetGainKnob()->GetLinkedValue(), expected);
  // The knob must still lag behind here; otherwise the check after Tick() would not show that the
  // tick is what moves it.
  EXPECT_NE(static_cast<float>(output->GetGainKnob()->GetValue()), expected);
  output->Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(output->GetGainKnob()->GetValue()), expected);
  // Another block gives a wrongly returned edit the time to reach the host before the list is
  // checked.
  host.Render({512});
  EXPECT_TRUE(Edits().empty());
}

TEST_F(OutputAutomationTest, AHostChangeOfEffectAmountOneMovesBothLinkedKnobsWithoutReport) {
  auto* wet = dynamic_cast<Knob*>(delayPanel->Get("inWet"));
  ASSERT_NE(wet, nullptr);
  host.SetParameter(kEffectAmount1, 0.8f);
  host.Render({512});
  const float expected = ModuleValueFor(kEffectAmount1, 0.8f);
  // Only the output panel is ticked. Its amount knob follows the module value and passes it
  // through the link to the delay's wet knob, which in turn writes the delay module's inWet.
  output->Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(output->GetEffectAmountKnob(0)->GetValue()), expected);
  EXPECT_FLOAT_EQ(static_cast<float>(wet->GetValue()), expected);
  EXPECT_FLOAT_EQ(*delayPanel->GetModule()->GetCVInputValue("inWet"), expected);
  host.Render({512});
  EXPECT_TRUE(Edits().empty());
  // The host's number must read back as 0.8, so the trip through both knobs has not altered the
  // parameter.
  EXPECT_FLOAT_EQ(host.GetParameter(kEffectAmount1), 0.8f);
}

TEST_F(OutputAutomationTest, TurningTheDelaysWetKnobMovesAndReportsEffectAmountOne) {
  auto* wet = dynamic_cast<Knob*>(delayPanel->Get("inWet"));
  ASSERT_NE(wet, nullptr);
  // Passing true carries the value over to the linked amount knob as well. The requests this may
  // cause are cleared before the drag, which then starts from 2 on both knobs.
  wet->SetValue(2.0, true);
  host.ClearRequests();
  // The wet knob's own value is no host parameter, so its host value cannot be noted after each
  // step.
  TurnKnob(*wet, 2, false);
  Knob* amount = output->GetEffectAmountKnob(0);
  EXPECT_FLOAT_EQ(static_cast<float>(amount->GetValue()), static_cast<float>(wet->GetValue()));
  const std::vector<Edit> edits = Edits();
  ASSERT_EQ(edits.size(), 2u);  // the own knob's changes; the gesture is the other panel's
  for (const Edit& e : edits) {
    EXPECT_EQ(e.opcode, audioMasterAutomate);
    EXPECT_EQ(e.index, kEffectAmount1);
  }
  EXPECT_FLOAT_EQ(edits.back().value, Normalized(amount->GetLinkedValue()));
}

TEST_F(OutputAutomationTest, TheMasterClocksKnobsAndButtonsReportTheirEdits) {
  // Exactly one of knob and button is set in each case; the loop below branches on the knob.
  struct Case {
    const char* name;
    int32_t parameter;
    Knob* knob;
    MomentaryButton* button;
  };
  const Case cases[] = {
      {"tempo", kTempo, clock->GetTempoKnob(), nullptr},
      {"play", kPlay, nullptr, clock->GetPlayButton()},
      {"swing", kSwing, clock->GetSwingKnob(), nullptr},
      {"division", kDiv, nullptr, clock->GetDivButton()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.ClearRequests();
    if (c.knob != nullptr) {
      // Starting at 0 leaves room for both upward steps, so each of them changes the value and
      // sends its own set.
      c.knob->SetValue(0.0, false);
      ExpectGesture(c.parameter, TurnKnob(*c.knob, 2));
    } else {
      ASSERT_NE(c.button, nullptr);
      c.button->clicked();  // a press of a switch: one step, one edit
      // The value is read after the click, so it is the switched one. With a single step the host
      // must see three edits: begin, set and end.
      ExpectGesture(c.parameter, {Normalized(c.button->GetLinkedValue())});
    }
  }
}

TEST_F(OutputAutomationTest, AHostTempoChangeTurnsTheTempoKnobWithinOneTickWithoutReport) {
  Knob* tempo = clock->GetTempoKnob();
  ASSERT_NE(tempo, nullptr);
  host.SetParameter(kTempo, 0.7f);
  host.Render({512});
  const float moduleValue = *tempo->GetLinkedValue();
  // Tempo goes through the same mapping as the other parameters: 0.7 becomes a module value in the
  // link's range, and the knob has to show that value, not 0.7.
  EXPECT_FLOAT_EQ(moduleValue, ModuleValueFor(kTempo, 0.7f));
  clock->Tick();
  EXPECT_FLOAT_EQ(static_cast<float>(tempo->GetValue()), moduleValue);
  host.Render({512});
  EXPECT_TRUE(Edits().empty());
}

TEST_F(OutputAutomationTest, APanelOutsideARackSystemReportsNothing) {
  ModuleServiceProvider outside;
  CaptureStderr();
  // The panel gets the real output module, so its knob changes a value the document does link.
  // Silence can therefore only come from the provider, which is no rack system and leads to no
  // automation handler.
  StereoAudioOutGUI loose(&outside, output->GetModule());
  GetCapturedStderr();
  ASSERT_NE(loose.GetGainKnob(), nullptr);
  // The noted values are not used; the drag is made only for the edits it might send.
  TurnKnob(*loose.GetGainKnob(), 2);
  EXPECT_TRUE(Edits().empty());
}

TEST_F(OutputAutomationTest, LinkingAnEffectAgainReplacesTheLink) {
  auto* wet = dynamic_cast<Knob*>(delayPanel->Get("inWet"));
  auto* feedback = dynamic_cast<Knob*>(delayPanel->Get("inFeedback"));
  ASSERT_NE(wet, nullptr);
  ASSERT_NE(feedback, nullptr);
  Knob* amount = output->GetEffectAmountKnob(0);
  KnobLinker* before = output->GetEffectLink(0);
  ASSERT_NE(before, nullptr);

  // Effect 0 is already linked to the wet knob when the plug-in's racks are built. This call must
  // take that link apart before it makes the new one.
  output->LinkToKnob(0, delayPanel, "inFeedback");
  ASSERT_NE(output->GetEffectLink(0), nullptr);
  EXPECT_EQ(amount->Groups().size(), 1u);  // one link group, nothing else
  const double wetBefore = wet->GetValue();
  // Moving the amount knob shows which link is alive: the feedback knob follows to 3 while the wet
  // knob keeps its value and belongs to no group any more.
  amount->SetValue(3.0, true);
  EXPECT_DOUBLE_EQ(feedback->GetValue(), 3.0);
  EXPECT_DOUBLE_EQ(wet->GetValue(), wetBefore);
  EXPECT_TRUE(wet->Groups().empty());

  // Bad arguments change nothing.
  KnobLinker* link = output->GetEffectLink(0);
  // Effects are numbered 0 and 1, so 2 and -1 are the nearest numbers outside on either side.
  for (int effect : {2, -1}) {
    CaptureStderr();
    output->LinkToKnob(effect, delayPanel, "inWet");
    EXPECT_EQ(GetCapturedStderr(),
              "StereoAudioOutGUI::LinkToKnob: something wrong with arguments\n");
  }
  CaptureStderr();
  output->LinkToKnob(0, delayPanel, "noSuchKnob");
  output->LinkToKnob(0, nullptr, "inWet");
  // Two bad calls share one capture, and an unknown name may print more than this message, so the
  // text is searched and not compared as a whole.
  EXPECT_NE(GetCapturedStderr().find("something wrong with arguments"), std::string::npos);
  // The same pointer shows that the failed calls kept the old link instead of building an equal
  // one. The value 4 then proves that it still works.
  EXPECT_EQ(output->GetEffectLink(0), link);
  amount->SetValue(4.0, true);
  EXPECT_DOUBLE_EQ(feedback->GetValue(), 4.0);
}

}  // namespace
}  // namespace QuorvaneGUI
