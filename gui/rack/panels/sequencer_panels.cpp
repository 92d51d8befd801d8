/*
 * Builds the panels of the two step sequencers and keeps the gate and CV one's texts and defaults
 * up to date. Its constructor loads the definition, hooks up the step knobs, then fetches the
 * module's range and quantise values, which the step formatter and the range text both read live.
 * Knob changes come back through two update groups: one rotates the step defaults, the other
 * rewrites the range text. Without a module those pointers stay null, and the formatter and the
 * text update check for that.
 */
#include "gui/rack/panels/sequencer_panels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/update_group.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

namespace {

// Eight positions have seven gaps between them, so position 3 sits at 30 / 7, about 4.29, and each
// step turns the knob 210 / 7 = 30 degrees.
constexpr double kLengthStep = 10.0 / 7.0;
constexpr float kLengthStartAngle = -105.0f;
constexpr float kLengthEndAngle = 105.0f;
// Steps and range knobs: a semitone per step, a thousandth of a volt fine.
constexpr float kCVStep = 1.0f / 12.0f;
constexpr float kCVFineStep = 0.001f;
constexpr int kCVDragLength = 300;
constexpr float kRangeFontHeight = 12.0f;

// Above this the module quantises its CV output to semitones.
bool Quantizes(float quantize) {
  return quantize > 2.0f;
}

// The nearest semitone of a pitch voltage.
double NearestSemitone(float volts) {
  // Adding a half before the floor rounds to nearest for negative voltages too: 0.29 V is 3.48
  // semitones and gives 3, or 0.25 V, and -0.29 V gives -0.25 V.
  return std::floor(volts * 12.0f + 0.5f) * (1.0 / 12.0);
}

void GiveCVSteps(Knob& knob) {
  knob.SetValueIncrement(kCVStep, kCVFineStep);
  knob.SetKnobDragLength(kCVDragLength);
}

}  // namespace

void SetupSequenceLengthKnob(GUIDefinitionLoader& panel) {
  panel.SetInterval("inSequenceLength", kLengthStep, kLengthStep);
  if (auto* length = dynamic_cast<Knob*>(panel.Get("inSequenceLength")))
    length->SetRotationRange(kLengthStartAngle, kLengthEndAngle);
}

GateSequencer8GUI::GateSequencer8GUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 140, false) {
  LoadGUIDefinition("gate-sequencer", false);
  SetOnlineHelpPage("gate-sequencer");
  SetupSequenceLengthKnob(*this);
}

std::string GateCVSequencer8GUI::CVStepFormatter::Format(double value) const {
  if (panel == nullptr || panel->rangeStart == nullptr || panel->rangeWidth == nullptr ||
      panel->quantize == nullptr)
    return "N/A";
  const float start = Quorvane::LoadSharedValue(panel->rangeStart);
  const float width = Quorvane::LoadSharedValue(panel->rangeWidth);
  // The knob's 0 to 10 spans the range: with a start of -1 V and a width of 2 V, a value of 5
  // gives 5 * 0.1 * 2 - 1 = 0 V.
  const float volts = static_cast<float>(value) * 0.1f * width + start;
  if (!Quantizes(Quorvane::LoadSharedValue(panel->quantize)))
    return sharedVoltsFormatter.Format(volts);
  return FormatNote(NearestSemitone(volts), false, false);
}

GateCVSequencer8GUI::GateCVSequencer8GUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 140, false) {
  LoadGUIDefinition("gate-cv-sequencer", false);
  SetOnlineHelpPage("gate-cv-sequencer");
  SetupSequenceLengthKnob(*this);
  // Until this is set the formatter can only answer N/A.
  stepFormatter.panel = this;
  SetupBubble("inCVRangeStart", &sharedVoltsFormatter, nullptr, nullptr);
  SetupBubble("inCVRangeWidth", &sharedVoltsFormatter, nullptr, nullptr);

  // The steps' group is made with its first member: a group never stands
  // empty.
  UpdateGroup* steps = nullptr;
  int found = 0;
  for (int i = 0; i < kSteps; ++i) {
    const auto index = static_cast<std::size_t>(i);
    SetupBubble("inStepCV", index, &stepFormatter, nullptr, nullptr);
    Knob* knob = dynamic_cast<Knob*>(Get("inStepCV", index));
    stepKnobs[index] = knob;
    if (knob == nullptr) {
      std::fputs("GateCVSequencer8GUI: Failed to find one of the CV steps\n", stderr);
      // The knobs after a missing one stay null, so the count falls short and no defaults are set
      // up.
      break;
    }
    if (steps == nullptr) steps = new UpdateGroup();  // owned by its members
    steps->Add(knob);
    GiveCVSteps(*knob);
    ++found;
  }
  if (found == kSteps) {
    // Sets the defaults once from the current knob values; after that the group's callback does
    // it.
    UpdateStepDefaults();
    steps->SetCallbacks(nullptr, nullptr, [this](UpdateGroupMember*) { UpdateStepDefaults(); });
  }

  if (module != nullptr) {
    rangeStart = module->GetCVInputValue("inCVRangeStart");
    rangeWidth = module->GetCVInputValue("inCVRangeWidth");
    quantize = module->GetCVInputValue("inQuantize");
  }
  // Has to come after the pointers are fetched, or it would return without writing anything.
  UpdateRangeText();

  auto* startKnob = dynamic_cast<Knob*>(Get("inCVRangeStart"));
  auto* widthKnob = dynamic_cast<Knob*>(Get("inCVRangeWidth"));
  if (startKnob != nullptr && widthKnob != nullptr) {
    auto* range = new UpdateGroup();  // owned by its members
    range->Add(startKnob);
    range->Add(widthKnob);
    // The quantise control is optional: without it the text still follows the two knobs.
    if (auto* quantizeControl = dynamic_cast<UpdateGroupMember*>(Get("inQuantize")))
      range->Add(quantizeControl);
    range->SetCallbacks([this](UpdateGroupMember*) { UpdateRangeText(); }, nullptr, nullptr);
    GiveCVSteps(*startKnob);
    GiveCVSteps(*widthKnob);
  } else {
    std::fputs("GateCVSequencer8GUI: Failed to find range knobs\n", stderr);
  }
}

// Defined here, where juce::Label is a complete type, because the header only declares it and the
// unique_ptr member has to delete it.
GateCVSequencer8GUI::~GateCVSequencer8GUI() = default;

void GateCVSequencer8GUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y,
                                            int width, int height) {
  if (rangeLabel != nullptr) {
    // The definition has one range display.
    std::fprintf(stderr, "GateCVSequencer8GUI: ignoring a second placeholder '%s'.\n",
                 placeholder != nullptr ? placeholder->fullName.c_str() : "");
    return;
  }
  rangeLabel = std::make_unique<juce::Label>(juce::String(), juce::String());
  rangeLabel->setFont(*FontFactory::GetFont(kRangeFont, kRangeFontHeight, juce::Font::plain));
  rangeLabel->setColour(juce::Label::textColourId, juce::Colour(kRangeTextColour));
  rangeLabel->setBorderSize(juce::BorderSize<int>(0));
  rangeLabel->setJustificationType(juce::Justification::centred);
  rangeLabel->setBounds(x, y, width, height);
  addAndMakeVisible(*rangeLabel);
}

void GateCVSequencer8GUI::UpdateStepDefaults() {
  for (Knob* knob : stepKnobs) {
    if (knob == nullptr) return;
  }
  std::array<double, kSteps> values{};
  for (int i = 0; i < kSteps; ++i) values[static_cast<size_t>(i)] = stepKnobs[i]->GetValue();
  // Adding kSteps - 1 before the remainder avoids a negative index: step index 0 takes the value
  // of 7, and index 3 that of 2.
  for (int i = 0; i < kSteps; ++i)
    stepKnobs[static_cast<size_t>(i)]->SetDefaultValue(values[(i + kSteps - 1) % kSteps]);
}

void GateCVSequencer8GUI::UpdateRangeText() {
  if (rangeLabel == nullptr || rangeStart == nullptr || rangeWidth == nullptr ||
      quantize == nullptr)
    return;
  const float start = Quorvane::LoadSharedValue(rangeStart);
  const float end = start + Quorvane::LoadSharedValue(rangeWidth);
  std::string text;
  if (!Quantizes(Quorvane::LoadSharedValue(quantize))) {
    text = FormatNumber(start, 4, 3) + "/" + FormatNumber(end, 4, 3);
  } else {
    // Each end is rounded on its own, so a start of 0.04 V and an end of 1.04 V show as the notes
    // of 0 V and 1 V.
    text = FormatNote(NearestSemitone(start), false, false) + "/" +
           FormatNote(NearestSemitone(end), false, false);
  }
  rangeLabel->setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void RegisterSequencerPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<GateSequencer8GUI>("GateSequencer8");
  Quorvane::ModuleFactory::RegisterModuleGUI<GateCVSequencer8GUI>("GateCVSequencer8");
}

}  // namespace QuorvaneGUI
