// The panel table that the panel class tests run over: per module type its
// panel class, definition, start size, manual page and the value bubbles its
// constructor configures with shared formatters, and the set-up the panel
// tests share (data folders, registration, modules made for one panel).
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "gui/controls/value_formatter.h"
#include "gui/rack/module_gui.h"

namespace Quorvane {
class Module;
class SynthState;
}  // namespace Quorvane

namespace QuorvaneGUI::paneltest {

// A knob's bubble: one line per formatter.
struct Bubble {
  std::string control;
  std::vector<const ValueFormatter*> formatters;
};

struct PanelRow {
  std::string type;
  std::type_index panelClass;
  std::string definition;
  int width;
  bool oneUnit;
  std::string helpPage;  // empty: no manual page
  // Bubbles with shared formatters; panel-owned formatters are tested by
  // their panels' own cases.
  std::vector<Bubble> bubbles;
};

// Every registered panel class, one row per module type.
const std::vector<PanelRow>& PanelTable();

// The staged product's folder.
std::string StagedProduct();
// Points the definition, bitmap and font folders at the staged product.
void UseStagedProduct();
// Points the definition and bitmap folders at an empty folder of that name.
void UseEmptyDataFolders(const std::string& name);

// A module of the type made in graph, removed from it again at the end.
class ScopedModule {
 public:
  ScopedModule(const std::string& type, Quorvane::SynthState& graph);
  ~ScopedModule();
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;
  Quorvane::Module* Get() const { return module; }

 private:
  Quorvane::SynthState& graph;
  Quorvane::Module* module;
};

// The panel of the type through the module registry, owned by the caller.
std::unique_ptr<ModuleGUI> CreatePanel(const std::string& type, ModuleServiceProvider* provider,
                                       Quorvane::Module* module);

// The text the formatters give value, one line each.
std::string BubbleText(const std::vector<const ValueFormatter*>& formatters, double value);

}  // namespace QuorvaneGUI::paneltest
