// A small panel built from a definition text through the loader: knobs,
// jacks, LEDs, a meter, text displays and buttons placed, bound to a real
// module and drawn (a screenshot is saved); and the effect knob's own
// drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/module.h"
#include "engine/tests/support/graph_harness.h"
#include "gui/controls/adjustable_bounds.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_displays.h"
#include "gui/controls/sketch_jack.h"
#include "gui/controls/sketch_knob.h"
#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/testing/gui_test_support.h"
#include "modules/sources/pulse.h"

namespace QuorvaneGUI {
namespace {

using quorvane::guitest::Argb;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Takes the registrations of the jacks.
class JackLog : public ConnectionHandler {
 public:
  void StartPullingWire(IOControl*, const juce::MouseEvent&) override {}
  void RegisterInput(IOControl* jack) override { log.push_back(jack->GetInputLink().port); }
  void RegisterOutput(IOControl* jack) override { log.push_back(jack->GetOutputLink().port); }
  void JackDestroyed(IOControl*) override {}
  void ShowJackMenu(IOControl*, int, int) override {}
  void DeleteCables(IOControl*) override {}
  Quorvane::UndoRedoManager* GetUndoRedoManager() override { return nullptr; }
  std::vector<std::string> log;
};

// A panel as the rack editor builds one, reduced to what the controls need:
// each control is placed at its definition's frame (or its own size), jacks
// get the cable handler and the module, every control is bound to the module
// and the bounds are adjusted once loading is done. Its background draws the
// knob bodies that the Sketch knobs leave to the panel image.
class FixturePanel : public juce::Component, public GUIDefinitionLoader {
 public:
  FixturePanel(Quorvane::Module& module, JackLog& handler)
      : GUIDefinitionLoader(nullptr), module(module), handler(handler) {
    setSize(240, 150);
  }

  bool Build(const std::string& definition) {
    const bool loaded = LoadString(definition, "Fixture", false);
    for (juce::Component* child : getChildren())
      if (auto* adjustable = dynamic_cast<AdjustableBounds*>(child)) adjustable->AdjustBounds();
    return loaded;
  }

  void TickAll() {
    for (ControlTimer* timer : timers) timer->Tick();
  }

  void paint(juce::Graphics& g) override {
    g.fillAll(juce::Colour(0xff3a3f47u));
    g.setColour(juce::Colour(0xff8a919cu));
    g.drawRect(getLocalBounds(), 2);
    g.setFont(*FontFactory::GetFont("RobotoDroidBold.ttf", 11.0f, 0));
    g.drawText("PULSE", 0, 4, getWidth(), 14, juce::Justification::centred);
    for (juce::Component* child : getChildren()) {
      auto* knob = dynamic_cast<SketchControlKnob*>(child);
      if (knob == nullptr) continue;
      const float d = static_cast<float>(knob->GetStyle().diameter);
      const juce::Rectangle<float> body = knob->getBounds().toFloat().withSizeKeepingCentre(d, d);
      g.setColour(juce::Colour(0xff15171bu));
      g.fillEllipse(body);
      g.setColour(juce::Colour(0xff5c626cu));
      g.drawEllipse(body.reduced(0.5f), 1.0f);
    }
    for (juce::Component* child : getChildren()) {
      if (dynamic_cast<SketchJack*>(child) == nullptr) continue;
      const juce::Rectangle<float> hole = child->getBounds().toFloat();
      g.setColour(juce::Colour(0xffb8bec8u));
      g.fillEllipse(hole);
      g.setColour(juce::Colour(0xff101010u));
      g.fillEllipse(hole.reduced(4.0f));
    }
  }

  std::vector<std::string> placed;

 protected:
  void AddControl(SketchControl* control, int x, int y, int width, int height) override {
    placed.push_back(control->fullName);
    auto* component = dynamic_cast<juce::Component*>(control);
    if (component == nullptr) return;  // a placeholder
    if (width > 0 && height > 0)
      component->setBounds(x, y, width, height);
    else
      component->setTopLeftPosition(x, y);
    if (auto* jack = dynamic_cast<SketchJack*>(control)) {
      jack->Init(&handler);
      jack->SetModule(&module);
    }
    if (auto* timer = dynamic_cast<ControlTimer*>(control)) timers.push_back(timer);
    addAndMakeVisible(component);
    control->SetupControl(&module);
  }

 private:
  Quorvane::Module& module;
  JackLog& handler;
  std::vector<ControlTimer*> timers;
};

constexpr const char* kDefinition = R"({
  { type = "3x-knob-modern", link = "inPulseLength", x = 14, y = 26, w = 44, h = 44 },
  { type = "2x-knob-vintage", link = "inCutoff", x = 70, y = 30, w = 34, h = 34 },
  { type = "2x-effect-knob", link = "inAmplitude", x = 116, y = 32, w = 29, h = 29 },
  { type = "1x-knob-light-grey", link = "inDynamics", mod = 1, x = 160, y = 38, w = 16, h = 16 },
  { type = "text-display-center", link = "inPulseLength", x = 8, y = 76, w = 56, h = 14 },
  { type = "text-display-right", link = "inCutoff", x = 62, y = 76, w = 48, h = 14 },
  { type = "led-red", link = "outClipLed", x = 196, y = 28, w = 10, h = 10 },
  { type = "led-green", link = "outTrigLed", x = 196, y = 46, w = 10, h = 10 },
  { type = "mini-level-orange-positive", link = "outX100Led", x = 218, y = 30 },
  { type = "push-button-green", link = "inManualTrig", x = 130, y = 76, w = 16, h = 16 },
  { type = "push-button-orange", link = "inX100", x = 176, y = 76, w = 16, h = 16 },
  { type = "jack-blue", link = "inTrig", x = 20, y = 120 },
  { type = "jack-grey", link = "inDynamics", mod = 2, x = 60, y = 120 },
  { type = "jack-orange", link = "outLP", x = 160, y = 120 },
  { type = "jack-orange", link = "outPulse", x = 200, y = 120 },
  { type = "placeholder", link = "scope", x = 100, y = 110, w = 20, h = 20 },
  { type = "jack-red", link = "outHP", x = 110, y = 120 },
})";

class SketchPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseTestFolders(); }

  test_support::GraphHarness graph;
  QuorvaneModules::Pulse& pulse = graph.Add<QuorvaneModules::Pulse>();
  JackLog handler;
};

TEST_F(SketchPanelTest, APanelLoadedFromADefinitionPlacesBindsAndDrawsItsControls) {
  FixturePanel panel(pulse, handler);
  CaptureStderr();
  ASSERT_TRUE(panel.Build(kDefinition));
  // Only the unknown type is reported.
  EXPECT_EQ(GetCapturedStderr(),
            "GUIDefinitionLoader::InternalLoad: could not create control of type jack-red from "
            "Fixture\n");
  EXPECT_EQ(panel.placed.size(), 16u);
  EXPECT_EQ(panel.getNumChildComponents(), 15);
  EXPECT_EQ(handler.log, (std::vector<std::string>{"inTrig", "inDynamics", "outLP", "outPulse"}));

  // Found by link and configured by name, as panel code does.
  auto* length = dynamic_cast<SketchControlKnob*>(panel.Get("inPulseLength"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->GetLinkedValue(), pulse.GetCVInputValue("inPulseLength"));
  auto* dynamicsAmount = dynamic_cast<SketchControlKnob*>(panel.Get("inDynamics:m1"));
  ASSERT_NE(dynamicsAmount, nullptr);
  EXPECT_EQ(dynamicsAmount->GetLinkedValue(), pulse.GetCVInputModulationAmount("inDynamics", 0));
  panel.SetInterval("inCutoff", 0.5, 0.1);
  auto* cutoff = dynamic_cast<SketchControlKnob*>(panel.Get("inCutoff"));
  EXPECT_NEAR(cutoff->GetIncrement(), 0.5 / (6.2563524 + 5.7094316), 1e-6);
  EXPECT_NEAR(cutoff->GetFineIncrement(), 0.1 / (6.2563524 + 5.7094316), 1e-6);
  EXPECT_EQ(dynamic_cast<SketchJack*>(panel.Get("jack-grey:inDynamics:m2"))->GetInputLink().port,
            "inDynamics");
  EXPECT_NE(dynamic_cast<SketchControlPlaceholder*>(panel.Get("scope")), nullptr);

  // Values the module holds and produces show on the next tick.
  Quorvane::StoreSharedValue(pulse.GetCVInputValue("inCutoff"), 2.5f);
  Quorvane::StoreSharedValue(pulse.GetCVInputValue("inX100"), 10.0f);
  Quorvane::StoreSharedValue(pulse.GetCVInputModulationAmount("inDynamics", 0), 3.5f);
  *pulse.GetLedOutputValue("outClipLed") = 10.0f;
  *pulse.GetLedOutputValue("outX100Led") = 10.0f;
  panel.TickAll();
  auto* lengthText =
      dynamic_cast<SketchTextDisplay*>(panel.Get("text-display-center:inPulseLength"));
  ASSERT_NE(lengthText, nullptr);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%g", *pulse.GetCVInputValue("inPulseLength"));
  EXPECT_EQ(lengthText->getText().toStdString(), expected);
  EXPECT_EQ(dynamic_cast<SketchTextDisplay*>(panel.Get("text-display-right:inCutoff"))->getText(),
            "2.5");
  // The cutoff and amount knobs were bound before these values were written.
  cutoff->SetRange(-5.7094316, 6.2563524);
  dynamicsAmount->SetRange(0.0, 5.0);

  const juce::Image shot = testing::Render(panel, 3);
  quorvane::guitest::SaveScreenshot(shot, "sketch_fixture_panel");
  // The lit clip LED (bitmap red) covers its frame; the unlit trigger LED
  // leaves the background.
  const juce::Rectangle<int> clip = dynamic_cast<SketchLed*>(panel.Get("outClipLed"))->getBounds();
  EXPECT_EQ(Argb(shot, clip.getCentreX() * 3, clip.getCentreY() * 3), 0xffff4040u);
  const juce::Rectangle<int> trig = dynamic_cast<SketchLed*>(panel.Get("outTrigLed"))->getBounds();
  EXPECT_EQ(Argb(shot, trig.getCentreX() * 3, trig.getCentreY() * 3), 0xff3a3f47u);
  // The full meter is a bar of its colour.
  const juce::Rectangle<int> meter =
      dynamic_cast<juce::Component*>(panel.Get("outX100Led"))->getBounds();
  EXPECT_EQ(Argb(shot, meter.getCentreX() * 3, meter.getCentreY() * 3), 0xffefa658u);
}

TEST_F(SketchPanelTest, TheEffectKnobDrawsItsRimAndAPointerWithAHalo) {
  struct Case {
    double position;
    float angle;  // degrees clockwise from straight up
  };
  for (const Case c : {Case{0.5, 0.0f}, Case{0.0, -150.0f}, Case{1.0, 150.0f}}) {
    SCOPED_TRACE(c.position);
    std::unique_ptr<SketchControl> made(
        GUIDefinitionLoader::CreateControl("2x-effect-knob", nullptr, false));
    auto& knob = dynamic_cast<Sketch2xEffectKnob&>(*made);
    knob.setBounds(0, 0, 29, 29);
    knob.AdjustBounds();
    knob.SetNormalizedValue(c.position, false);
    const int scale = 8;
    const juce::Image image = testing::Render(knob, scale);
    if (c.position == 0.5) quorvane::guitest::SaveScreenshot(image, "sketch_effect_knob");
    // Points in knob coordinates at distance r from the centre along the
    // pointer, and sideways from it.
    const float a = c.angle * 0.017453292f;
    auto at = [&](float r, float side) {
      const float x = 14.5f + r * std::sin(a) + side * std::cos(a);
      const float y = 14.5f - r * std::cos(a) + side * std::sin(a);
      return Argb(image, static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    EXPECT_EQ(at(7.0f, 0.0f), 0xffdfdfdfu) << "the pointer";
    EXPECT_EQ(at(7.0f, 2.2f), 0xff494949u) << "the halo beside it";
    EXPECT_EQ(at(7.0f, -2.2f), 0xff494949u) << "the halo beside it";
    EXPECT_EQ(at(7.0f, 4.5f) >> 24, 0u) << "nothing beyond the halo";
  }
  // The rim: a 3-point ring in the pointer colour along the edge.
  std::unique_ptr<SketchControl> made(
      GUIDefinitionLoader::CreateControl("2x-effect-knob", nullptr, false));
  auto& knob = dynamic_cast<Sketch2xEffectKnob&>(*made);
  knob.setBounds(0, 0, 29, 29);
  knob.AdjustBounds();
  const juce::Image image = testing::Render(knob, 8);
  EXPECT_EQ(Argb(image, static_cast<int>(1.5f * 8), static_cast<int>(14.5f * 8)), 0xffdfdfdfu);
  EXPECT_EQ(Argb(image, static_cast<int>(14.5f * 8), static_cast<int>(27.5f * 8)), 0xffdfdfdfu);
  EXPECT_EQ(Argb(image, static_cast<int>(4.5f * 8), static_cast<int>(14.5f * 8)) >> 24, 0u);
}

}  // namespace
}  // namespace QuorvaneGUI
