/*
 * Gives a rack panel its shared behaviour: loading a bitmap and controls from a GUI definition,
 * painting the background, and turning presses on the top strip into a move or a menu. Loaded and
 * hand-made controls both pass through Add, which parents them and connects timers, cables and
 * module. Moves and removals go through the rack system as undoable operations. The panel is
 * registered with its provider on construction and must be unregistered once before it is gone.
 */
#include "gui/rack/module_gui.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "document/module_ref.h"
#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "engine/module_factory.h"
#include "engine/synth_state.h"
#include "gui/controls/adjustable_bounds.h"
#include "gui/controls/connection_handler.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/sketch_control.h"
#include "gui/rack/module_mover.h"
#include "gui/rack/module_service_provider.h"
#include "gui/rack/rack_connection_handler.h"
#include "gui/rack/rack_system.h"
#include "script/libzyq/process.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

// Called from the initialiser list, because the provider is already dereferenced there to build
// the base classes.
ModuleServiceProvider* Required(ModuleServiceProvider* provider) {
  if (provider == nullptr) throw std::invalid_argument("ModuleGUI needs a service provider");
  return provider;
}

// Factor from bitmap pixels to panel units: 600 pixels with a scaling of 0.5 make a panel 300
// wide. An invalid image, a missing property or a zero gives 1.
float ScalingOf(const juce::Image& image) {
  const double scaling =
      image.isValid() ? static_cast<double>(image.getProperties()->getWithDefault("scaling", 1.0))
                      : 1.0;
  return scaling == 0.0 ? 1.0f : static_cast<float>(scaling);
}

// Hands the chosen item of a module menu to its panel, when the panel still
// exists (a patch replaced or an undo meanwhile deletes it).
class ModuleMenuHandler : public juce::ModalComponentManager::Callback {
 public:
  explicit ModuleMenuHandler(ModuleGUI* panel) : panel(panel) {}
  void modalStateFinished(int result) override {
    if (ModuleGUI* target = panel.getComponent()) target->HandleMenuOption(result);
  }

 private:
  juce::Component::SafePointer<ModuleGUI> panel;
};

bool OpenInBrowser(const std::string& address) {
  int error = 0;
  const auto pid = zyq::StartProcess({"xdg-open", address}, zyq::kNullStream, zyq::kNullStream,
                                     zyq::kNullStream, error);
  // Success means only that the command was started, not that a page was shown.
  if (!pid) return false;
  zyq::ReapWhenDone(*pid);
  return true;
}

ModuleGUI::HelpLauncher& HelpLauncherInUse() {
  // Built on first use and shared by all panels; the returned reference lets SetHelpLauncher
  // replace it.
  static ModuleGUI::HelpLauncher launcher = OpenInBrowser;
  return launcher;
}

}  // namespace

void ModuleGUI::SetHelpLauncher(HelpLauncher launcher) {
  // An empty launcher restores the default, so the stored function can always be called.
  HelpLauncherInUse() = launcher ? std::move(launcher) : HelpLauncher(OpenInBrowser);
}

ModuleGUI::ModuleGUI(ModuleServiceProvider* provider, Quorvane::Module* module, int width,
                     bool oneUnit)
    : GUIDefinitionLoader(Required(provider)->GetUndoRedoManager()),
      Quorvane::RackPanel(provider->GetRackLayout(), module, width,
                          oneUnit ? kOneUnitHeight : kFullHeight),
      module(module),
      provider(provider) {
  // The rack face holds the panel's reference on the module.
  setSize(width, oneUnit ? kOneUnitHeight : kFullHeight);
  // Comes last, once the base classes and the size are set. The flag records that an
  // unregistration is due.
  provider->RegisterPanel(this);
  registered = true;
}

ModuleGUI::~ModuleGUI() {
  WillBeDestroyed();
  // Deletes only controls added with ownership, and does so while the sub-panels that may be their
  // parents still exist.
  for (juce::Component* control : ownedControls) delete control;
  subPanels.clear();
}

void ModuleGUI::WillBeDestroyed() {
  // Clearing the flag in the same step makes repeated calls harmless: removal calls this early and
  // the destructor calls it again.
  if (!std::exchange(registered, false)) return;
  provider->UnregisterPanel(this);
}

// Height of the strip that takes moves and the menu: a panel 320 high gets 16, one 321 high gets
// 25.
int ModuleGUI::GetMargin() {
  return getHeight() < 321 ? 16 : 25;
}

void ModuleGUI::resized() {
  // Keeps the size held by the rack face equal to the component's.
  SetPanelSize(getWidth(), getHeight());
}

// Loads the definition as the panel's own face or, with asSubPanel, into a separate component kept
// under that name. The result tells only whether the definition loaded; a missing bitmap does not
// count as failure.
bool ModuleGUI::LoadGUIDefinition(const std::string& name, bool asSubPanel) {
  juce::Image bitmap;
  ImageFactory::GetImage(bitmap, ImageFactory::GetImagePath(), name, -1,
                         {GUIDefinitionLoader::GetDefinitionPath()});
  std::unique_ptr<juce::ImageComponent> subPanel;
  bool small = false;
  if (asSubPanel) {
    subPanel = std::make_unique<juce::ImageComponent>(juce::String());
    // While this is set, Add parents new controls to the sub-panel instead of to this panel.
    loadTarget = subPanel.get();
    if (bitmap.isValid()) {
      const float s = ScalingOf(bitmap);
      subPanel->setSize(static_cast<int>(static_cast<float>(bitmap.getWidth()) * s),
                        static_cast<int>(static_cast<float>(bitmap.getHeight()) * s));
      subPanel->setImage(bitmap, juce::RectanglePlacement::fillDestination);
    }
  } else if (bitmap.isValid()) {
    const float s = ScalingOf(bitmap);
    const int height = static_cast<int>(static_cast<float>(bitmap.getHeight()) * s);
    setSize(static_cast<int>(static_cast<float>(bitmap.getWidth()) * s), height);
    background = bitmap;
    backgroundOpacity = 1.0f;
    // A bitmap lower than full height counts as small unless it is exactly one unit high.
    small = height < kFullHeight && height != kOneUnitHeight;
  } else {
    small = true;
  }

  const bool loaded = Load(name, "", small);
  if (!loaded) {
    std::fprintf(stderr, "ModuleGUI::LoadGUIDefinition: error in GUI definition for %s\n",
                 name.c_str());
  } else if (subPanel != nullptr) {
    // A name already taken keeps its sub-panel; the new one goes.
    subPanels.try_emplace(name, std::move(subPanel));
  }
  // Must be cleared on failure too: a sub-panel that was not stored is deleted on return, and a
  // later Add would use a dangling pointer.
  loadTarget = nullptr;
  return loaded;
}

void ModuleGUI::AddLoadedChild(SketchControl* control, int x, int y, int width, int height) {
  if (auto* component = dynamic_cast<juce::Component*>(control)) {
    component->setBounds(x, y, width, height);
    // Added without ownership, so this panel's destructor leaves it alone. Parent, module and any
    // cable handler are in place before SetupControl runs.
    Add(component, true, false);
    control->SetupControl(module);
  } else if (auto* placeholder = dynamic_cast<SketchControlPlaceholder*>(control)) {
    HandlePlaceholder(placeholder, x, y, width, height);
  } else {
    std::fputs("ModuleGUI::AddLoadedChild: child object can't be converted to a juce::Component\n",
               stderr);
  }
}

void ModuleGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int, int, int, int) {
  std::fprintf(stderr, "ModuleGUI::HandlePlaceholder: unhandled placeholder '%s'.\n",
               placeholder->link.c_str());
}

void ModuleGUI::Add(juce::Component* control, bool makeVisible, bool takeOwnership) {
  if (makeVisible) control->setVisible(true);
  // addChildComponent does not change visibility, so a control added with makeVisible false keeps
  // the state it came with.
  if (loadTarget != nullptr)
    loadTarget->addChildComponent(control);
  else
    addChildComponent(control);
  if (takeOwnership) ownedControls.push_back(control);
  // Lists owned and unowned controls alike; AdjustControlBounds walks this list, so a control must
  // not be deleted while the panel still uses it.
  controls.push_back(control);
  if (auto* client = dynamic_cast<ControlTimer*>(control)) provider->AddControlTimer(client);
  if (auto* jack = dynamic_cast<ConnectionHandler::IOControl*>(control)) {
    // Outside the racks there is no cable handler: the jack is still linked
    // to its port but takes no cables.
    if (provider->HasConnectionHandler() && provider->GetConnectionHandler() != nullptr)
      jack->Init(provider->GetConnectionHandler());
    jack->SetModule(module);
  }
}

void ModuleGUI::SetOnlineHelpPage(const std::string& page) {
  // An empty page clears the address, which disables the help entry in the menu.
  onlineHelpURL = page.empty() ? std::string() : kManualBaseAddress + page + "/";
}

juce::Component* ModuleGUI::GetSubPanel(const std::string& name) const {
  const auto found = subPanels.find(name);
  return found == subPanels.end() ? nullptr : found->second.get();
}

void ModuleGUI::AdjustControlBounds() {
  for (juce::Component* control : controls) {
    if (auto* adjustable = dynamic_cast<AdjustableBounds*>(control)) adjustable->AdjustBounds();
  }
}

void ModuleGUI::RegisterOwnControlTimer() {
  provider->AddControlTimer(this);
}

RackSystem* ModuleGUI::GetRackSystem() const {
  // Null when the provider is no rack system, so callers have to check the result.
  return dynamic_cast<RackSystem*>(provider);
}

Rack* ModuleGUI::GetRack() const {
  RackSystem* rackSystem = GetRackSystem();
  return rackSystem != nullptr ? rackSystem->FindRackOf(this) : nullptr;
}

Quorvane::UndoRedoManager* ModuleGUI::GetUndoRedoManager() const {
  return provider->GetUndoRedoManager();
}

std::string ModuleGUI::GetModuleNiceName() const {
  std::string name;
  if (module != nullptr)
    name = Quorvane::ModuleFactory::GetInstance().GetNiceNameForTypeName(module->GetTypeName());
  return name.empty() ? std::string("Unknown") : name;
}

void ModuleGUI::paint(juce::Graphics& g) {
  // The flat colour is drawn even when paintsOwnBackground is off; that flag governs only the
  // bitmap.
  if (!background.isValid()) g.fillAll(juce::Colour(kNoBitmapColour));
  if (paintsOwnBackground && background.isValid() && backgroundOpacity > 0.0f) {
    g.setOpacity(backgroundOpacity);
    DrawScaledImage(g, background, 0.0f, 0.0f, false);
  }
}

void ModuleGUI::mouseDown(const juce::MouseEvent& e) {
  juce::Component::unfocusAllComponents();
  // A press at exactly the margin still belongs to the strip.
  if (e.y > GetMargin()) return;
  const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
  if (e.mods.isPopupMenu()) {
    ShowModuleMenu(e.getScreenX(), e.getScreenY());
    return;
  }
  ModuleMover* mover = provider->HasModuleMover() ? provider->GetModuleMover() : nullptr;
  if (!IsMovable() || mover == nullptr) return;

  RackSystem* rackSystem = GetRackSystem();
  const Rack* rack = rackSystem != nullptr ? rackSystem->FindRackOf(this) : nullptr;
  const int64_t index = rack != nullptr ? rack->IndexOf(this) : -1;
  Quorvane::UndoRedoManager* undo = GetUndoRedoManager();
  // Opens an undo step that the callback below has to cancel or finalise on each path.
  if (undo != nullptr) undo->BeginFullPatchCommand("Move " + GetModuleNiceName());

  juce::Component::SafePointer<ModuleGUI> self(this);
  juce::Component::SafePointer<Rack> rackPointer(const_cast<Rack*>(rack));
  const bool hadRack = rack != nullptr;
  // The panel or rack may be deleted before the move ends, so both are held by pointers that turn
  // null. The undo manager is held by a plain pointer and must outlive the move.
  mover->StartMoving({this}, false, [self, rackPointer, hadRack, index, undo](bool dropped) {
    if (undo == nullptr) return;
    if (!dropped || !hadRack || rackPointer == nullptr || self == nullptr) {
      undo->CancelFullPatchCommand();
      return;
    }
    const int64_t now = rackPointer->IndexOf(self.getComponent());
    // Index 2 before and after cancels the step, while 2 and then 4 keeps it. A panel that left
    // its first rack has a negative index there, which differs from 2 and counts as a move.
    if (now == index || (now < 0 && index == -1)) {
      undo->CancelFullPatchCommand();  // nothing moved
    } else {
      undo->FinalizeFullPatchCommand("", "");
    }
  });
}

juce::PopupMenu ModuleGUI::BuildModuleMenu() const {
  juce::PopupMenu menu;
  // Outside a rack system the menu keeps the default look.
  if (RackSystem* rackSystem = GetRackSystem()) menu.setLookAndFeel(&rackSystem->GetMenuLook());
  menu.addItem(kMenuShowOnlineHelp, "Show Online Help", !onlineHelpURL.empty());
  menu.addSeparator();
  menu.addItem(kMenuRemove, "Remove", IsRemovable());
  return menu;
}

void ModuleGUI::ShowModuleMenu(int screenX, int screenY) {
  BuildModuleMenu().showMenuAsync(
      juce::PopupMenu::Options().withTargetScreenArea({screenX, screenY, 0, 0}),
      MakeMenuCallback(this));
}

juce::ModalComponentManager::Callback* ModuleGUI::MakeMenuCallback(ModuleGUI* panel) {
  // The menu takes ownership and deletes the handler after use, so each result must be handed to
  // one menu.
  return new ModuleMenuHandler(panel);
}

void ModuleGUI::HandleMenuOption(int option) {
  switch (option) {
    // JUCE reports 0 when the menu is dismissed without a choice.
    case 0:
      return;
    case kMenuShowOnlineHelp:
      if (!onlineHelpURL.empty() && !HelpLauncherInUse()(onlineHelpURL))
        std::fprintf(stderr, "ModuleGUI::HandleMenuOption: could not open %s\n",
                     onlineHelpURL.c_str());
      return;
    case kMenuRemove: {
      const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
      RackSystem* rackSystem = GetRackSystem();
      // Leaves before the operation begins, so no undo step stays open.
      if (rackSystem == nullptr || rackSystem->FindRackOf(this) == nullptr) return;
      // Everything needed is taken from the panel first: the panel is deleted
      // on the way and nothing of it is touched afterwards.
      const Quorvane::ModuleRef removed(module);
      // Begins before anything changes, and builds the title while the panel can still name its
      // module.
      rackSystem->UserModuleOperationBegin("Remove " + GetModuleNiceName());
      // Ownership moves to this local, which keeps the panel alive through the steps below.
      std::unique_ptr<ModuleGUI> self = rackSystem->HideModuleFromRackSystem(this);
      // Unregisters the panel from its provider before its module leaves the synth state.
      if (self != nullptr) self->WillBeDestroyed();
      if (removed) rackSystem->GetSynthState().RemoveModule(removed.Get());
      // Runs after the module has left the patch, so the cables are rebuilt without it.
      rackSystem->GetRackConnectionHandler().ReloadWiresFromPatch();
      // Deletes this panel. From here on only locals may be used, which is why rackSystem was
      // fetched beforehand.
      self.reset();
      rackSystem->UserModuleOperationEnd();
      return;
    }
    default:
      std::fprintf(stderr, "ModuleGUI::HandleMenuOption: unexpected menu option %d\n", option);
  }
}

}  // namespace QuorvaneGUI
