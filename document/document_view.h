#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QuorvaneGUI {
class ModuleBrowserDelegate;
}

namespace Quorvane {

class Module;
class RackLayout;
class RackPanel;
class SynthState;

// What a document asks of the screen beyond placing panels in its racks:
// repaints, scrolling, the module browser, the output panel's knob links and
// the cable view. The rack editor implements it with real components; the
// headless implementation below records the calls.
class DocumentView {
 public:
  virtual ~DocumentView() = default;

  // The document tells its view, before it makes any panel, which graph and
  // racks it shows. Both outlive every panel; the racks end before the view.
  virtual void AttachDocument(SynthState& /*graph*/, RackLayout& /*layout*/) {}
  // The document that the module browser adds modules to (it outlives the
  // view's browser).
  virtual void SetModuleBrowserDelegate(QuorvaneGUI::ModuleBrowserDelegate* /*document*/) {}

  // Whether modules of the type have a panel.
  virtual bool HasPanel(const std::string& typeName) const = 0;
  // Makes the panel of a module, for layout (null: a panel shown outside the
  // racks). Null, with a message, when the type has no panel. May throw.
  virtual std::unique_ptr<RackPanel> CreatePanel(const std::string& typeName, RackLayout* layout,
                                                 Module& module) = 0;

  virtual void RepaintPanel(RackPanel& panel) = 0;
  // Scrolls the enclosing viewport so that the panel is wholly visible.
  virtual void ScrollPanelIntoView(RackPanel& panel) = 0;

  virtual bool IsModuleBrowserVisible() const = 0;
  virtual void ShowModuleBrowser() = 0;
  virtual void HideModuleBrowser() = 0;

  // Links the output panel's effect-amount knob of effect 0 or 1 to the named
  // knob of an output effect's panel.
  virtual void LinkOutputEffectKnob(RackPanel& outputPanel, int effectIndex, RackPanel& effectPanel,
                                    const std::string& knobName) = 0;

  // Rebuilds the cable view from the graph's connections, leaving out the
  // wires of modules tagged as ignored by the cable view.
  virtual void ReloadWiresFromPatch() = 0;

  virtual void SetCableOpacity(float opacity) = 0;
  virtual float GetCableOpacity() const = 0;
};

// A view without a screen: panels are made at their start size, and every
// other call is recorded, for tests and for running without a GUI.
class HeadlessDocumentView : public DocumentView {
 public:
  enum class CallKind {
    kRepaintPanel,
    kScrollPanelIntoView,
    kShowModuleBrowser,
    kHideModuleBrowser,
    kLinkOutputEffectKnob,
    kReloadWiresFromPatch,
    kSetCableOpacity,
  };

  struct Call {
    CallKind kind = CallKind::kRepaintPanel;
    RackPanel* panel = nullptr;       // repaint, scroll; the output panel of a link
    RackPanel* otherPanel = nullptr;  // the effect panel of a link
    int effectIndex = -1;             // link only
    std::string knobName;             // link only
    float value = 0.0f;               // cable opacity only
  };

  bool HasPanel(const std::string& typeName) const override;
  std::unique_ptr<RackPanel> CreatePanel(const std::string& typeName, RackLayout* layout,
                                         Module& module) override;
  void RepaintPanel(RackPanel& panel) override;
  void ScrollPanelIntoView(RackPanel& panel) override;
  bool IsModuleBrowserVisible() const override { return browserVisible_; }
  void ShowModuleBrowser() override;
  void HideModuleBrowser() override;
  void LinkOutputEffectKnob(RackPanel& outputPanel, int effectIndex, RackPanel& effectPanel,
                            const std::string& knobName) override;
  void ReloadWiresFromPatch() override;
  void SetCableOpacity(float opacity) override;
  float GetCableOpacity() const override { return cableOpacity_; }

  const std::vector<Call>& GetCalls() const { return calls_; }
  size_t CountCalls(CallKind kind) const;
  void ClearCalls() { calls_.clear(); }

 private:
  Call& Record(CallKind kind, RackPanel* panel = nullptr);

  std::vector<Call> calls_;
  bool browserVisible_ = false;
  float cableOpacity_ = 1.0f;
};

}  // namespace Quorvane
