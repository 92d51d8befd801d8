#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "document/automation_handler.h"
#include "document/document_message.h"
#include "document/document_view.h"
#include "document/llon.h"
#include "document/module_browser_delegate.h"
#include "document/module_ref.h"
#include "document/product_version.h"
#include "document/rack_layout.h"
#include "engine/module.h"
#include "engine/synth_records.h"
#include "engine/synth_state.h"

class ZyqParameterControllerInterface;

namespace Quorvane {

class ModuleFactory;
class UndoRedoManager;

// One patch: the graph that sounds, the racks that show it, the five fixed
// modules of its input and output path (outside the racks, never saved as
// module rows), the identifiers under which its text stores its modules, and
// the links from host automation parameters to module values.
//
// Built complete by its constructor, on the GUI side. A patch text that cannot
// be read never makes construction fail: the problems become load messages.
// Running out of memory does: std::bad_alloc leaves the constructor, whatever
// part of the patch it met, so that no patch loads with parts missing.
class Document : public QuorvaneGUI::ModuleBrowserDelegate {
 public:
  using Message = DocumentMessage;

  static constexpr uint32_t kModuleIdStart = 100000000;
  static constexpr uint32_t kModuleIdEnd = 999999999;
  static constexpr uint32_t kDelayEffectId = 90000000;
  static constexpr uint32_t kReverbEffectId = 90000001;
  static constexpr size_t kRackCount = 4;
  static constexpr int kRackWidth = 1500;
  // The tag that keeps a module's wires out of the cable view and the patch text.
  static constexpr const char* kIgnoredByConnectionHandlerTag =
      "QuorvaneGUI::ConnectionHandler.Ignored";

  // An empty text gives the default patch. view: what the document asks of
  // the screen; null gives a HeadlessDocumentView. A document built from
  // patch text that loaded without errors clears the undo history of
  // undoManager, since it replaces whatever patch that history was about.
  Document(double sampleRate, const std::string& patchText, UndoRedoManager* undoManager,
           const ProductVersion& productVersion, std::unique_ptr<DocumentView> view = nullptr);
  ~Document() override;

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // A new document from an undo snapshot; the undo history is left alone.
  static std::unique_ptr<Document> CreateFromSnapshot(double sampleRate,
                                                      const zyq::LlonSnapshot& snapshot,
                                                      UndoRedoManager* undoManager,
                                                      const ProductVersion& productVersion,
                                                      std::unique_ptr<DocumentView> view = nullptr);

  // Load messages, in the order found.
  const std::vector<Message>& GetLoadMessages() const { return loadMessages_; }
  bool HasLoadErrors() const;    // a code from 0 to 2
  bool HasLoadWarnings() const;  // a code from 4 to 8

  void SetSampleRate(double sampleRate);
  void SetGlobalMidiSettings(GlobalMidiSettings settings);
  // The controller that edits of linked knobs are forwarded to; may be null.
  void SetParameterController(ZyqParameterControllerInterface* controller);

  bool IsModulePanelVisible() const;
  void ShowModulePanel();
  void HideModulePanel();
  void ScrollModuleIntoView(Module* module);
  // Shows the patch through another view (the rack editor's, when the GUI
  // toolkit starts after the patch was built): the old view's panels go and
  // the new view makes its own in the same racks and order. Modules, graph,
  // links and everything that sounds stay as they are, so a running patch
  // keeps playing. Null leaves the view as it is.
  void ReplaceView(std::unique_ptr<DocumentView> view);
  // "Effect/Reverb", "Effect/Delay" or "Keyboard/Small": that fixed module's
  // panel (owned by the document); null for any other key or without panel.
  RackPanel* GetSpecialModuleGUI(const std::string& key) const;
  // Changes whenever those panels are made anew (a new view, a new fixed
  // module); never the same in two documents, never 0. Lets the editor's
  // script place them again only when they changed.
  uint64_t GetSpecialPanelsStamp() const { return specialPanelsStamp_; }

  // Saving (document_saving.cpp).
  std::string Serialize();
  zyq::LlonSnapshot GetPatchSnapshot();
  void SerializeToTable(zyq::Llon& root);
  zyq::Llon MakeModuleRow(Module& module, uint32_t id, const std::string& displayName);
  static std::string VersionText(const ProductVersion& productVersion);

  // Module identifiers.
  uint32_t GenerateIdForModule(Module* module);
  void ReplaceIdForModule(Module* module, uint32_t id);
  // The recorded identifier; made on the fly (with a message) when there is none.
  uint32_t GetIdForModule(Module* module);
  std::optional<uint32_t> FindIdForModule(const Module* module) const;

  // Module creation. rack: -2 the holding rack, -1 chosen by panel height,
  // else an index; position: -1 appends, else inserts before that panel.
  // result (optional) gets a CreateModuleResult. Null with kNoSpaceLeft when
  // no rack had room; the module is then taken out of the graph again.
  // Throws std::runtime_error when the module or its panel cannot be made.
  ModuleFactory& GetModuleFactory() override;
  Module* CreateModule(const std::string& typeName, int64_t rack, int64_t position,
                       const Module::UserValues* storedValues, int32_t* result) override;
  // One of the five fixed types, with stored values from a module row (nil
  // for none). Throws std::runtime_error for another type.
  Module* CreateSpecialModule(const std::string& typeName, const zyq::Llon& storedRow);
  // The panel of the first module of the type in rack 0, or null.
  RackPanel* FindModuleByType(const std::string& typeName) const;

  void CreateInputOutputPaths();

  SynthState& GetSynthState() { return synthState_; }
  RackLayout& GetRackLayout() { return rackLayout_; }
  const RackLayout& GetRackLayout() const { return rackLayout_; }
  DocumentView& GetView() { return *view_; }
  AutomationHandler& GetAutomationHandler() { return automationHandler_; }

  Module* GetMidiInputModule() const { return midiInput_.Get(); }
  Module* GetInternalOutputModule() const { return internalOutput_.Get(); }
  Module* GetKeyboardModule() const { return keyboard_.Get(); }
  Module* GetOutputDelayModule() const { return outputDelay_.Get(); }
  Module* GetOutputReverbModule() const { return outputReverb_.Get(); }

 private:
  // Forwards the edits of linked knobs to the host parameter controller.
  class AutomationDelegate : public AutomationHandler::Delegate {
   public:
    void BeginParameterChange(uint64_t index) override;
    void EndParameterChange(uint64_t index) override;
    void SetParameter(uint64_t index, float normalizedValue) override;

    ZyqParameterControllerInterface* controller = nullptr;
  };

  enum class Origin { kPatchText, kSnapshot };

  Document(Origin origin, double sampleRate, const std::string& patchText,
           UndoRedoManager* undoManager, const ProductVersion& productVersion,
           std::unique_ptr<DocumentView> view);

  // Loading (document_loading.cpp): each rack, module row and cable row on
  // its own; what does not load goes into the report, and from it into the
  // load messages.
  struct LoadReport;
  struct LoadedModules;
  void Deserialize(const std::string& patchText);
  void LoadPatchFromTable(zyq::Llon& root);
  void LoadRack(size_t rackIndex, zyq::Llon& entry, LoadedModules& loaded, LoadReport& report);
  void LoadModuleRow(zyq::Llon& row, size_t targetRack, int rackIndex, int rowIndex,
                     LoadedModules& loaded, LoadReport& report);
  void LoadConnection(size_t index, zyq::Llon& row, const LoadedModules& loaded,
                      LoadReport& report);
  void AddLoadMessages(const LoadReport& report);
  void UpgradeEarlierFixedRack();
  void LinkAutomation();
  // Links the output panel's effect knobs to the fixed effects' panels.
  void LinkOutputEffectKnobs(RackPanel& outputPanel);
  // Makes the output's FX values and the effects' amounts one setting, with
  // or without panels: each FX value takes its effect's amount (the panels'
  // link does the same when it is made), and host automation of an FX value
  // moves the amount too.
  void LinkOutputEffectAmounts(Module& output);
  void AddLoadMessage(int32_t code, std::string text);
  void AddLoadMessageOnce(int32_t code, const std::string& text);
  // Removes a module that ended up without a place on screen from the graph.
  void DiscardModule(Module* module);

  // Destroyed last: modules and panels refer to the graph.
  SynthState synthState_;
  std::unique_ptr<DocumentView> view_;
  RackLayout rackLayout_;
  ProductVersion productVersion_;
  std::vector<Message> loadMessages_;
  std::mt19937 idGenerator_;
  AutomationHandler automationHandler_;
  AutomationDelegate automationDelegate_;
  ModuleRef midiInput_;
  ModuleRef internalOutput_;
  ModuleRef outputReverb_;
  ModuleRef outputDelay_;
  ModuleRef keyboard_;
  std::map<Module*, std::unique_ptr<RackPanel>> specialPanels_;
  uint64_t specialPanelsStamp_ = 0;
  zyq::Llon storedEffects_;
  std::map<const Module*, uint32_t> moduleIds_;
  std::unordered_set<uint32_t> idsInUse_;
};

}  // namespace Quorvane
