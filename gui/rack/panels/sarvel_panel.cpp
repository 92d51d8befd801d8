/*
 * Builds the filter panel and its clickable resonator strip, and keeps the strip in step with the
 * module. The constructor loads the definition first, since the bubbles and the knob are then
 * looked up by name. A click only sets the knob, while the drawing follows the module: Tick reads
 * the shared value, stores it as a fraction and asks for a repaint, and paint works from that
 * fraction. The strip is a member of the panel, so the panel's destructor takes it out of the
 * control list.
 */
#include "gui/rack/panels/sarvel_panel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "engine/module_factory.h"
#include "gui/controls/knob.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/value_formatter.h"
#include "gui/rack/panels/panel_registration.h"

namespace QuorvaneGUI {

namespace {

// A pointer triangle: two corners on the edge at baseY, the tip at tipY.
void FillTriangle(juce::Graphics& g, float t, float baseY, float tipY) {
  juce::Path p;
  p.addTriangle(8.0f + t, baseY, 15.0f + t, baseY, 11.5f + t, tipY);
  g.fillPath(p);
}

}  // namespace

int SarvelFilterGUI::SarvelComponent::CellAt(float x) const {
  const float width = static_cast<float>(getWidth());
  // Scales by the current width, so at 138 pixels x = 30 gives 30 / 138 * 6 = 1.3 and cell 1. A
  // zero width or a negative x gives cell 0, and x at the right edge would give 6, hence the cap.
  const float share = width > 0.0f ? std::max(0.0f, x / width) : 0.0f;
  return std::min(static_cast<int>(std::floor(share * kCells)), kCells - 1);
}

int SarvelFilterGUI::SarvelComponent::HighlightedCell() const {
  // One unit here is one type. A value of 1.95 gives 0.975 and rounds to cell 1, while 3 gives
  // 1.5, too far from either neighbour, so nothing is highlighted.
  const float r = std::fmod(fraction * 5.0f, 1.0f);
  if (r > 0.05f && r < 0.95f) return -1;
  return static_cast<int>(std::floor(fraction * 5.0f + 0.5f));
}

void SarvelFilterGUI::SarvelComponent::mouseDown(const juce::MouseEvent& e) {
  juce::Component::unfocusAllComponents();
  if (resonatorKnob == nullptr) return;
  const Quorvane::UndoRedoManager::EditAccess access(resonatorKnob->GetUndoRedoManager());
  resonatorKnob->SetValue(CellAt(e.position.x) * 2.0, true);
}

void SarvelFilterGUI::SarvelComponent::paint(juce::Graphics& g) {
  const float t = fraction * kTravel;
  const float h = static_cast<float>(kHeight);
  g.setColour(juce::Colour(kPointerColour));
  FillTriangle(g, t, 0.0f, 4.0f);
  FillTriangle(g, t, h, h - 4.0f);
  const int cell = HighlightedCell();
  if (cell >= 0) {
    g.setColour(juce::Colour(kHighlightColour));
    g.fillRect(cell * kCellWidth, 0, kCellWidth, kHeight);
  }
}

SarvelFilterGUI::SarvelFilterGUI(ModuleServiceProvider* provider, Quorvane::Module* module)
    : ModuleGUI(provider, module, 105, false) {
  LoadGUIDefinition("sarvel-filter", false);
  SetOnlineHelpPage("sarvel-filter");
  SetupBubble("inCutoff", &sharedHertzFormatter, &sharedNoteFormatter, nullptr);
  SetupBubble("inResonator", &sharedPercent10VFormatter, nullptr, nullptr);
  SetupBubble("inOutputGain", &sharedDecibelsExpFormatter, nullptr, nullptr);
  SetupBubble("inQ", &sharedResonanceFormatter, nullptr, nullptr);
  display.resonatorKnob = dynamic_cast<Knob*>(Get("inResonator"));
  if (module != nullptr) resonatorValue = module->GetCVInputValue("inResonator");
  RegisterOwnControlTimer();
}

SarvelFilterGUI::~SarvelFilterGUI() {
  std::erase(controls, &display);
}

void SarvelFilterGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int,
                                        int) {
  if (placeholder->link != "display") return;
  display.setBounds(x + 1, y + 1, SarvelComponent::kWidth, SarvelComponent::kHeight);
  Add(&display, true, false);
}

void SarvelFilterGUI::Tick() {
  if (resonatorValue == nullptr) return;
  const float v = Quorvane::LoadSharedValue(resonatorValue);
  // Values past either end map to the limits 10 and 115, so they cause no repaint once shown. The
  // stored position starts at 0, outside that span, which makes the first tick draw.
  const float p = v < 0.0f ? 10.0f : std::min(v, 10.0f) * 10.5f + 10.0f;
  if (p == display.position) return;
  display.position = p;
  display.fraction = std::clamp(v * 0.1f, 0.0f, 1.0f);
  display.repaint();
}

void RegisterSarvelPanels() {
  Quorvane::ModuleFactory::RegisterModuleGUI<SarvelFilterGUI>("SarvelFilter");
}

}  // namespace QuorvaneGUI
