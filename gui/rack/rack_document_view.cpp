#include "gui/rack/rack_document_view.h"

#include <cstdio>
#include <exception>

#include "document/automation_handler.h"
#include "document/panel_sizes.h"
#include "document/undo_redo_manager.h"
#include "engine/facade/synth.h"
#include "engine/module_factory.h"
#include "gui/controls/knob.h"
#include "gui/juce/toolkit_hold.h"
#include "gui/rack/drawn_module_gui.h"
#include "gui/rack/effect_knob_link.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/new_module_panel.h"
#include "gui/rack/rack_system.h"

namespace QuorvaneGUI {

RackDocumentView::RackDocumentView(Quorvane::UndoRedoManager* undo) : undo(undo) {}

RackDocumentView::~RackDocumentView() = default;

void RackDocumentView::SetModuleBrowserDelegate(ModuleBrowserDelegate* document) {
  browser.reset();
  browserAdder.reset();
  if (document == nullptr) return;
  browserAdder = std::make_unique<BrowserAdder>(*this, *document);
  browser = std::make_unique<NewModulePanel>();
  browser->SetDelegate(browserAdder.get());
}

bool RackDocumentView::IsModuleBrowserVisible() const {
  // Its own visibility: a browser left up while the editor is closed is
  // still up (the next toggle hides it).
  return browser != nullptr && browser->isVisible();
}

void RackDocumentView::ShowModuleBrowser() {
  if (browser == nullptr || rackSystem == nullptr) return;
  // Racks shown in a viewport (the editor's layout) are wider than what the
  // viewport shows: the browser covers the viewport instead, so that all of
  // it, its close button too, is on screen.
  auto* viewport = rackSystem->findParentComponentOfClass<juce::Viewport>();
  const bool inViewport = viewport != nullptr &&
                          viewport->getViewedComponent() == rackSystem.get() &&
                          viewport->getParentComponent() != nullptr;
  browser->DisplayOver(inViewport ? static_cast<juce::Component*>(viewport) : rackSystem.get());
}

void RackDocumentView::HideModuleBrowser() {
  if (browser != nullptr) browser->setVisible(false);
}

Quorvane::ModuleFactory& RackDocumentView::BrowserAdder::GetModuleFactory() {
  return document.GetModuleFactory();
}

Quorvane::Module* RackDocumentView::BrowserAdder::CreateModule(
    const std::string& typeName, int64_t rack, int64_t position,
    const Quorvane::Module::UserValues* storedValues, int32_t* result) {
  Quorvane::UndoRedoManager* undo = view.undo;
  const Quorvane::UndoRedoManager::EditAccess access(undo);
  if (undo != nullptr)
    undo->BeginFullPatchCommand("Add " + GetModuleFactory().GetNiceNameForTypeName(typeName));
  Quorvane::Module* module = nullptr;
  try {
    module = document.CreateModule(typeName, rack, position, storedValues, result);
  } catch (...) {
    if (undo != nullptr) undo->CancelFullPatchCommand();
    throw;
  }
  // A module that found no room is gone again: no step that changes nothing.
  if (module == nullptr) {
    if (undo != nullptr) undo->CancelFullPatchCommand();
    return nullptr;
  }
  if (undo != nullptr) {
    try {
      undo->FinalizeFullPatchCommand("", "");
    } catch (const std::exception& e) {
      // A stack listener's error; the step is recorded and the module stays.
      std::fprintf(stderr, "Module browser: %s\n", e.what());
    }
  }
  if (view.rackSystem != nullptr) {
    if (Quorvane::RackPanel* panel = view.rackSystem->GetLayout().FindPanel(module))
      view.ScrollPanelIntoView(*panel);
  }
  return module;
}

void RackDocumentView::AttachDocument(Quorvane::SynthState& graph, Quorvane::RackLayout& layout) {
  rackSystem = std::make_unique<RackSystem>(graph, layout, undo);
  rackSystem->GetRackConnectionHandler().SetCableOpacity(pendingOpacity);
}

bool RackDocumentView::HasPanel(const std::string& typeName) const {
  return Quorvane::ModuleFactory::GetInstance().HasModuleGUI(typeName) ||
         Quorvane::GetStartPanelSize(typeName).has_value();
}

std::unique_ptr<Quorvane::RackPanel> RackDocumentView::CreatePanel(const std::string& typeName,
                                                                   Quorvane::RackLayout* layout,
                                                                   Quorvane::Module& module) {
  ModuleServiceProvider* provider = &outsideProvider;
  if (layout != nullptr) {
    if (rackSystem == nullptr || &rackSystem->GetLayout() != layout) {
      std::fprintf(stderr, "RackDocumentView::CreatePanel: %s: the racks are not this view's.\n",
                   typeName.c_str());
      return nullptr;
    }
    provider = rackSystem.get();
  }
  auto& factory = Quorvane::ModuleFactory::GetInstance();
  if (factory.HasModuleGUI(typeName))
    return std::unique_ptr<Quorvane::RackPanel>(
        factory.CreateModuleGUI(typeName, provider, &module));
  const auto size = Quorvane::GetStartPanelSize(typeName);
  if (!size) {
    std::fprintf(stderr, "CreateModuleGUI: module type %s does not exist.", typeName.c_str());
    return nullptr;
  }
  auto panel = std::make_unique<DrawnModuleGUI>(provider, &module, size->width,
                                                size->height == ModuleGUI::kOneUnitHeight);
  panel->AdjustControlBounds();
  return panel;
}

void RackDocumentView::RepaintPanel(Quorvane::RackPanel& panel) {
  if (auto* gui = dynamic_cast<ModuleGUI*>(&panel)) gui->repaint();
}

void RackDocumentView::ScrollPanelIntoView(Quorvane::RackPanel& panel) {
  auto* gui = dynamic_cast<ModuleGUI*>(&panel);
  if (gui == nullptr) return;
  auto* viewport = gui->findParentComponentOfClass<juce::Viewport>();
  juce::Component* viewed = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
  if (viewed == nullptr || !viewed->isParentOf(gui)) return;
  // A panel not wholly visible is centred in the visible area.
  const juce::Rectangle<int> area = viewed->getLocalArea(gui, gui->getLocalBounds());
  const juce::Rectangle<int> visible = viewport->getViewArea();
  if (visible.contains(area)) return;
  viewport->setViewPosition(area.getCentreX() - visible.getWidth() / 2,
                            area.getCentreY() - visible.getHeight() / 2);
}

void RackDocumentView::LinkOutputEffectKnob(Quorvane::RackPanel& outputPanel, int effectIndex,
                                            Quorvane::RackPanel& effectPanel,
                                            const std::string& knobName) {
  // The link belongs to the output panel's class; drawn panels have no knobs
  // to link.
  auto* target = dynamic_cast<EffectKnobLinkTarget*>(&outputPanel);
  if (target != nullptr)
    target->LinkToKnob(effectIndex, dynamic_cast<ModuleGUI*>(&effectPanel), knobName);
}

void RackDocumentView::ReloadWiresFromPatch() {
  if (rackSystem != nullptr) rackSystem->GetRackConnectionHandler().ReloadWiresFromPatch();
}

void RackDocumentView::SetCableOpacity(float opacity) {
  pendingOpacity = opacity;
  if (rackSystem != nullptr) rackSystem->GetRackConnectionHandler().SetCableOpacity(opacity);
}

float RackDocumentView::GetCableOpacity() const {
  return rackSystem != nullptr ? rackSystem->GetRackConnectionHandler().GetCableOpacity()
                               : pendingOpacity;
}

namespace {

// A right click on a knob that a host parameter moves asks the engine's
// script for the knob's menu (MIDI learn); other knobs keep the click.
bool ShowKnobParameterMenu(Knob& knob) {
  auto* panel = knob.findParentComponentOfClass<ModuleGUI>();
  RackSystem* rackSystem = panel != nullptr ? panel->GetRackSystem() : nullptr;
  // The layout's menu callback is taken away by a load on another thread.
  const Quorvane::UndoRedoManager::EditAccess access(
      rackSystem != nullptr ? rackSystem->GetUndoRedoManager() : nullptr);
  const Quorvane::AutomationHandler* handler =
      rackSystem != nullptr ? rackSystem->GetAutomationHandler() : nullptr;
  if (handler == nullptr || knob.GetLinkedValue() == nullptr) return false;
  const int64_t index = handler->GetIndexForValue(knob.GetLinkedValue());
  if (index < 0) return false;
  rackSystem->GetLayout().NotifyParameterMenu(static_cast<uint64_t>(index));
  return true;
}

}  // namespace

void InstallRackEditor(Quorvane::Synth& synth) {
  Knob::SetContextMenuHandler(&ShowKnobParameterMenu);
  Quorvane::Synth* engine = &synth;
  synth.SetDocumentViewFactory([engine]() -> std::unique_ptr<Quorvane::DocumentView> {
    // Asked only where views may be made (the toolkit's thread, or holding
    // it), so the toolkit cannot end while the view is made; only a start
    // that is complete counts.
    if (!quorvane::ToolkitUse().Running()) return nullptr;
    return std::make_unique<RackDocumentView>(engine);
  });
  // Panels join lists every instance in the process shares (the panel
  // tick, the toolkit's timers and listeners), which the toolkit's loop
  // walks: they are made, changed and destroyed only on that loop's thread
  // or while it is held.
  synth.SetViewThreadCheck([] {
    // Before the toolkit runs there are no panels, and the factory makes
    // none. Asked on any thread, also while another starts or ends the
    // toolkit: the look holds it still.
    const quorvane::ToolkitUse toolkit;
    if (!toolkit) return true;
    const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr &&
           (messages->isThisTheMessageThread() || messages->currentThreadHasLockedMessageManager());
  });
}

}  // namespace QuorvaneGUI
