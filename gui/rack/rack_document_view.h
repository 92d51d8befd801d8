#pragma once
// The screen side of a patch document: its racks shown by a rack system of
// real module panels, cables and menus. The document makes it before its
// modules and tells it its graph and racks (AttachDocument); the rack system
// is then the component that the editor shows. GUI message thread only.

#include <memory>
#include <string>

#include "document/document_view.h"
#include "document/module_browser_delegate.h"
#include "gui/rack/module_service_provider.h"

namespace Quorvane {
class Synth;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class NewModulePanel;
class RackSystem;

class RackDocumentView : public Quorvane::DocumentView {
 public:
  // undo: the document's undo manager (may be null).
  explicit RackDocumentView(Quorvane::UndoRedoManager* undo);
  ~RackDocumentView() override;

  void AttachDocument(Quorvane::SynthState& graph, Quorvane::RackLayout& layout) override;

  // A type has a panel when a panel class is registered for it, or, until
  // its class exists, when it has a start size: it then gets a drawn panel.
  bool HasPanel(const std::string& typeName) const override;
  // The panel of a module: for the document's racks built on the rack
  // system, else (a panel shown outside the racks) on a plain provider.
  std::unique_ptr<Quorvane::RackPanel> CreatePanel(const std::string& typeName,
                                                   Quorvane::RackLayout* layout,
                                                   Quorvane::Module& module) override;
  void RepaintPanel(Quorvane::RackPanel& panel) override;
  void ScrollPanelIntoView(Quorvane::RackPanel& panel) override;
  void SetModuleBrowserDelegate(ModuleBrowserDelegate* document) override;
  // The browser shows over the rack system; it is up while it is visible.
  bool IsModuleBrowserVisible() const override;
  void ShowModuleBrowser() override;
  void HideModuleBrowser() override;
  void LinkOutputEffectKnob(Quorvane::RackPanel& outputPanel, int effectIndex,
                            Quorvane::RackPanel& effectPanel, const std::string& knobName) override;
  void ReloadWiresFromPatch() override;
  void SetCableOpacity(float opacity) override;
  float GetCableOpacity() const override;

  // Null until the document attached itself.
  RackSystem* GetRackSystem() const { return rackSystem.get(); }
  // Null until the document attached itself.
  NewModulePanel* GetModuleBrowser() const { return browser.get(); }

 private:
  Quorvane::UndoRedoManager* undo;
  // Panels shown outside the racks; declared first: it ends last.
  ModuleServiceProvider outsideProvider;
  // The browser's delegate: adds the module the user picks to the document
  // as one undo step "Add <name>", none when nothing was added.
  class BrowserAdder : public ModuleBrowserDelegate {
   public:
    BrowserAdder(RackDocumentView& view, ModuleBrowserDelegate& document)
        : view(view), document(document) {}
    Quorvane::ModuleFactory& GetModuleFactory() override;
    Quorvane::Module* CreateModule(const std::string& typeName, int64_t rack, int64_t position,
                                   const Quorvane::Module::UserValues* storedValues,
                                   int32_t* result) override;

   private:
    RackDocumentView& view;
    ModuleBrowserDelegate& document;
  };

  std::unique_ptr<RackSystem> rackSystem;
  std::unique_ptr<BrowserAdder> browserAdder;
  // Declared after the rack system: it ends first and lets it go.
  std::unique_ptr<NewModulePanel> browser;
  float pendingOpacity = 1.0f;
};

// Makes every document the engine builds from now on while the GUI toolkit
// runs show its racks through a RackDocumentView (the rack editor is
// present); one built without the toolkit is headless until the engine
// gives it this view (kRequestRebuildView).
void InstallRackEditor(Quorvane::Synth& synth);

}  // namespace QuorvaneGUI
