/*
 * Builds a module panel from the module's port lists instead of a bitmap. The constructor turns
 * the ordered ports into a grid of jacks and hands them to Add; paint later walks the inherited
 * controls list and draws a ring and a label for each jack it finds. The jacks' bounds are all
 * that ties layout and drawing together.
 */
#include "gui/rack/drawn_module_gui.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/module.h"
#include "gui/controls/font_factory.h"
#include "gui/controls/sketch_jack.h"
#include "gui/rack/module_service_provider.h"

namespace QuorvaneGUI {

namespace {

constexpr uint32_t kTitleColour = 0xFFE8E8E8;
constexpr uint32_t kLabelColour = 0xFFD0D0D0;
constexpr uint32_t kInputRing = 0xFFBDBDBD;
constexpr uint32_t kOutputRing = 0xFF3A3A3A;
constexpr uint32_t kHole = 0xFF151515;

// The map has no order of its own, so pairs are sorted by id, then by name where ids are equal.
// Results are appended, so the order of the calls decides the order of the port kinds.
void AppendInIdOrder(const std::unordered_map<std::string, int64_t>& names, bool isOutput,
                     std::vector<DrawnModuleGUI::Port>& ports) {
  std::vector<std::pair<int64_t, std::string>> sorted;
  for (const auto& [name, id] : names) sorted.emplace_back(id, name);
  std::sort(sorted.begin(), sorted.end());
  for (auto& [id, name] : sorted) ports.push_back({std::move(name), isOutput});
}

// Drops the direction prefix: "outL" becomes "L" and "in1" becomes "1". Other names are shown
// whole.
std::string ShortName(const std::string& port) {
  if (port.starts_with("out")) return port.substr(3);
  if (port.starts_with("in")) return port.substr(2);
  return port;
}

}  // namespace

std::vector<DrawnModuleGUI::Port> DrawnModuleGUI::CableablePorts(Quorvane::Module& module) {
  std::vector<Port> ports;
  using Kind = Quorvane::Module::PortKind;
  AppendInIdOrder(module.GetPortNames(Kind::kAudioOutput), true, ports);
  AppendInIdOrder(module.GetPortNames(Kind::kCVOutput), true, ports);
  AppendInIdOrder(module.GetPortNames(Kind::kMidiOutput), true, ports);
  AppendInIdOrder(module.GetPortNames(Kind::kAudioInput), false, ports);
  AppendInIdOrder(module.GetPortNames(Kind::kMidiInput), false, ports);
  AppendInIdOrder(module.GetPortNames(Kind::kVarInput), false, ports);
  return ports;
}

DrawnModuleGUI::DrawnModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
                               bool oneUnit)
    : ModuleGUI(provider, module, width, oneUnit) {
  // Outside the racks no jack could take a cable.
  if (module == nullptr || !provider->HasConnectionHandler()) return;
  // A width of 134 gives 130 / 26 = 5 columns and a left edge of (134 - 130) / 2 = 2.
  const int columns = std::max(0, (getWidth() - 4) / kCellWidth);
  const int left = (getWidth() - columns * kCellWidth) / 2;
  const int top = GetMargin() + 4;
  // A height of 200 has a 16-pixel strip, so top is 20 and 176 / 30 gives 5 rows.
  const int rows = std::max(0, (getHeight() - top - 4) / kCellHeight);
  const std::vector<Port> ports = CableablePorts(*module);
  // Ports beyond the grid are cut from the end of the list. With no columns this is 0, which also
  // keeps the loop from dividing by zero.
  const size_t shown = std::min(ports.size(), static_cast<size_t>(rows * columns));
  for (size_t i = 0; i < shown; ++i) {
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    auto* jack = new SketchJack(kJackDiameter);
    jack->link = ports[i].name;
    jack->type = "jack";
    jack->fullName = "jack:" + ports[i].name;
    jack->setTopLeftPosition(left + column * kCellWidth + (kCellWidth - kJackDiameter) / 2,
                             top + row * kCellHeight);
    // The link name is set before this call because Add passes the jack its cable handler and
    // module. Add also takes ownership.
    Add(jack, true, true);
    jack->SetupControl(module);
  }
}

DrawnModuleGUI::~DrawnModuleGUI() = default;

void DrawnModuleGUI::paint(juce::Graphics& g) {
  ModuleGUI::paint(g);
  const int margin = GetMargin();
  g.setColour(juce::Colour(0xFF5A5A5A));
  g.fillRect(0, 0, getWidth(), margin);
  g.setColour(juce::Colour(kTitleColour));
  g.setFont(*FontFactory::GetFont("RobotoDroidBold.ttf", margin > 16 ? 12.0f : 10.0f, 0));
  g.drawFittedText(GetModuleNiceName(), 4, 0, getWidth() - 8, margin,
                   juce::Justification::centredLeft, 1);

  g.setFont(*FontFactory::GetFont("RobotoDroidBold.ttf", 7.5f, 0));
  for (juce::Component* control : controls) {
    auto* jack = dynamic_cast<SketchJack*>(control);
    // The list holds whatever was passed to Add, so other controls are skipped.
    if (jack == nullptr) continue;
    const juce::Rectangle<float> ring = jack->getBounds().toFloat();
    g.setColour(juce::Colour(jack->IsOutput() ? kOutputRing : kInputRing));
    g.fillEllipse(ring);
    g.setColour(juce::Colour(kHole));
    // Leaves a hole 7 pixels wide in the 16-pixel ring.
    g.fillEllipse(ring.reduced(4.5f));
    g.setColour(juce::Colour(kLabelColour));
    // The label sits 1 pixel below the jack: 16 + 1 + 10 = 27 of the cell's 30 pixels.
    g.drawFittedText(ShortName(jack->link), jack->getX() - 6, jack->getBottom() + 1,
                     jack->getWidth() + 12, 10, juce::Justification::centred, 1, 0.6f);
  }
}

}  // namespace QuorvaneGUI
