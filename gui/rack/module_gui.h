#pragma once
// The base of every module panel: the on-screen face of one module, drawn
// from a bitmap and holding the controls of its panel definition. Its top
// strip is a handle: a press there starts moving the panel through the racks,
// a right click opens the module menu ("Show Online Help", "Remove"). Every
// jack added to it is wired to the cable handler of its provider.
//
// A panel is also the document's rack face of its module (Quorvane::RackPanel):
// made for a rack system, it belongs to that rack system's layout, which
// places it and owns it once it stands in a rack. GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/rack_layout.h"
#include "gui/controls/control_timer.h"
#include "gui/controls/gui_definition_loader.h"

namespace Quorvane {
class Module;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class ModuleServiceProvider;
class RackSystem;
class Rack;
class SketchControlPlaceholder;

class ModuleGUI : public juce::Component,
                  public GUIDefinitionLoader,
                  public ControlTimer,
                  public Quorvane::RackPanel {
 public:
  static constexpr int kOneUnitHeight = 138;
  static constexpr int kFullHeight = 345;
  static constexpr uint32_t kNoBitmapColour = 0xFF707070;
  // The address that "Show Online Help" opens is this followed by the page
  // and "/".
  static constexpr const char* kManualBaseAddress =
      "https://www.kestrune-audio.com/quorvane-rk-3/manual/";
  static constexpr int kMenuShowOnlineHelp = 1;
  static constexpr int kMenuRemove = 2;

  // Requires a provider. Sizes the panel to width x (oneUnit ? 138 : 345),
  // takes a reference on the module (may be null) and registers the panel.
  // A panel made for a rack system belongs to its layout.
  ModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width, bool oneUnit);
  // Unregisters the panel (its timers and its jacks go), releases the module
  // and deletes the owned controls and the sub-panels.
  ~ModuleGUI() override;
  ModuleGUI(const ModuleGUI&) = delete;
  ModuleGUI& operator=(const ModuleGUI&) = delete;

  // Leaves the provider (its tick, its timers, its jacks) while the panel
  // and its controls are whole; the destructor does it for a panel nobody
  // told.
  void WillBeDestroyed() override;

  // The panel's own tick; registered only by RegisterOwnControlTimer.
  void Tick() override {}
  // Height of the top strip: 16 below 321 pixels of panel height, else 25.
  virtual int GetMargin();
  // Places one control of a definition: a component is placed, added and
  // bound to the module; a placeholder goes to HandlePlaceholder.
  virtual void AddLoadedChild(SketchControl* control, int x, int y, int width, int height);
  // The base prints that the placeholder is not handled.
  virtual void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int width,
                                 int height);

  // Loads the bitmap and the definition of that name; as a sub-panel into a
  // new image component kept under the name. False when the definition failed.
  bool LoadGUIDefinition(const std::string& name, bool asSubPanel);
  // Adds a control as a child of the panel (or of the sub-panel being
  // loaded): made visible when makeVisible, owned when takeOwnership, ticked
  // when it is a ControlTimer; a jack is given the module and, when the
  // provider has one, the cable handler.
  void Add(juce::Component* control, bool makeVisible, bool takeOwnership);
  // Empty clears the address; else the manual's base address, page and "/".
  void SetOnlineHelpPage(const std::string& page);
  juce::Component* GetSubPanel(const std::string& name) const;
  // Every control with adjustable bounds adjusts them.
  void AdjustControlBounds();
  // Adds the panel's own Tick to the provider's clients.
  void RegisterOwnControlTimer();

  Quorvane::Module* GetModule() const { return module; }
  const std::vector<juce::Component*>& GetControls() const { return controls; }
  ModuleServiceProvider* GetProvider() const { return provider; }
  // The provider as a rack system, or null.
  RackSystem* GetRackSystem() const;
  // The rack whose list holds the panel, or null.
  Rack* GetRack() const;
  Quorvane::UndoRedoManager* GetUndoRedoManager() const;
  // The display name of the module's type; "Unknown" when it has none.
  std::string GetModuleNiceName() const;

  // The module menu: shown asynchronously at the screen position; its
  // handler holds the panel by a safe pointer.
  void ShowModuleMenu(int screenX, int screenY);
  juce::PopupMenu BuildModuleMenu() const;
  // The callback of a module menu: hands the result to the panel when it
  // still exists. The caller owns it.
  static juce::ModalComponentManager::Callback* MakeMenuCallback(ModuleGUI* panel);
  void HandleMenuOption(int option);

  // Opens an address in the desktop's web browser; false when it could not
  // be handed on.
  using HelpLauncher = std::function<bool(const std::string& address)>;
  // The launcher of "Show Online Help" for every panel; an empty function
  // restores the default, which starts xdg-open with the address (no shell).
  static void SetHelpLauncher(HelpLauncher launcher);

  const juce::Image& GetBackground() const { return background; }
  bool PaintsOwnBackground() const { return paintsOwnBackground; }
  void SetPaintsOwnBackground(bool paints) { paintsOwnBackground = paints; }
  const std::string& GetOnlineHelpURL() const { return onlineHelpURL; }

  void paint(juce::Graphics& g) override;
  void mouseDown(const juce::MouseEvent& e) override;
  // Keeps the rack face's size with the component's.
  void resized() override;

 protected:
  void AddControl(SketchControl* control, int x, int y, int width, int height) override {
    AddLoadedChild(control, x, y, width, height);
  }

  juce::Image background;
  float backgroundOpacity = 1.0f;
  Quorvane::Module* module;                     // counted by the rack face
  std::vector<juce::Component*> ownedControls;  // deleted with the panel
  std::vector<juce::Component*> controls;       // every control, in order
  ModuleServiceProvider* provider;              // not owned
  std::map<std::string, std::unique_ptr<juce::Component>> subPanels;
  juce::Component* loadTarget = nullptr;
  std::string onlineHelpURL;
  bool paintsOwnBackground = true;
  bool registered = false;  // with the provider
};

}  // namespace QuorvaneGUI
