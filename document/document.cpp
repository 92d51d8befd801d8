/*
 * Builds one patch and keeps its modules, panels, identifiers and automation links in step. The
 * private constructor attaches the view, fills the racks from the patch text or with default
 * modules, links automation, and then makes the five fixed modules and wires them up. That order
 * matters, because each step looks up modules or links that the step before it made. Rack modules
 * go through CreateModule and fixed ones through CreateSpecialModule; both hand ownership to the
 * graph and record an identifier. ReplaceView later exchanges the panels alone, so graph and links
 * carry on. Saving and loading rely on the same identifier maps.
 */
#include "document/document.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <random>
#include <stdexcept>

#include "document/patch_values.h"
#include "document/undo_redo_manager.h"
#include "engine/block_size.h"
#include "engine/module_factory.h"
#include "plugin/services/os_helpers.h"
#include "plugin/services/parameter_controller_interface.h"

namespace Quorvane {

using patch_values::IsTable;
using patch_values::TruncateToInt32;
using patch_values::UserValuesOfRow;

namespace {

// The factory category that lists the fixed module types. CreateSpecialModule refuses a type that
// is not in it.
constexpr const char* kSpecialCategory = "_SPECIAL_";

// Stamps of the fixed modules' panels, unique in the process (documents may
// be made on any thread).
uint64_t NextSpecialPanelsStamp() {
  static std::atomic<uint64_t> last{0};
  // Incrementing before returning makes the first stamp 1, so 0 remains the value of a document
  // that has not been stamped yet.
  return ++last;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and life cycle

Document::Document(double sampleRate, const std::string& patchText, UndoRedoManager* undoManager,
                   const ProductVersion& productVersion, std::unique_ptr<DocumentView> view)
    : Document(Origin::kPatchText, sampleRate, patchText, undoManager, productVersion,
               std::move(view)) {}

// The members are initialised in the order the header declares them, so the graph exists before
// the view and the racks. An exception from here on destroys the members already built, but the
// destructor body does not run, since construction never finished.
Document::Document(Origin origin, double sampleRate, const std::string& patchText,
                   UndoRedoManager* undoManager, const ProductVersion& productVersion,
                   std::unique_ptr<DocumentView> view)
    : synthState_(static_cast<float>(sampleRate), BlockSizeForSampleRate(sampleRate)),
      view_(view ? std::move(view) : std::make_unique<HeadlessDocumentView>()),
      rackLayout_(kRackCount, kRackWidth),
      productVersion_(productVersion),
      idGenerator_(OSSecureRandom32()) {
  specialPanelsStamp_ = NextSpecialPanelsStamp();
  automationHandler_.SetDelegate(&automationDelegate_);
  rackLayout_.SetAutomationHandler(&automationHandler_);
  // The view has to know the graph and the racks before the first CreateModule or Deserialize
  // call, because both lead to panels being made.
  view_->AttachDocument(synthState_, rackLayout_);
  view_->SetModuleBrowserDelegate(this);

  // The default patch holds the types that LinkAutomation and CreateInputOutputPaths look up by
  // name: without them there would be no MIDI path, no audio output and no macro or clock
  // parameters.
  if (patchText.empty()) {
    for (const char* typeName :
         {"MasterMidiToCV", "StereoAudioOut", "Macros4Small", "MasterClock"}) {
      CreateModule(typeName, RackLayout::kChooseRack, RackLayout::kAppend, nullptr, nullptr);
    }
  } else {
    Deserialize(patchText);
  }
  // Linking has to follow the loading, since it takes pointers to values inside the loaded
  // modules. It has to come before CreateInputOutputPaths, which asks the automation handler for
  // the index of each FX value to attach a follower to it.
  LinkAutomation();
  CreateInputOutputPaths();

  // A patch loaded from text replaces whatever the history was about: an
  // undo after it must not bring back the previous patch. Undo and redo
  // themselves build documents from snapshots and keep the history.
  if (origin == Origin::kPatchText && undoManager != nullptr && !HasLoadErrors()) {
    undoManager->ClearUndoStack();
  }
}

Document::~Document() {
  // The panels outside the racks leave the shared lists before any panel
  // ends (the racks' panels do so as the racks end).
  for (auto& [module, panel] : specialPanels_) panel->WillBeDestroyed();
}

std::unique_ptr<Document> Document::CreateFromSnapshot(double sampleRate,
                                                       const zyq::LlonSnapshot& snapshot,
                                                       UndoRedoManager* undoManager,
                                                       const ProductVersion& productVersion,
                                                       std::unique_ptr<DocumentView> view) {
  // A null snapshot becomes the text "nil" rather than an empty one: an empty text would make the
  // constructor build the default patch, while "nil" goes through Deserialize.
  const std::string text = snapshot ? snapshot->ToString(false, false) : std::string("nil");
  return std::unique_ptr<Document>(new Document(Origin::kSnapshot, sampleRate, text, undoManager,
                                                productVersion, std::move(view)));
}

// Warnings do not count here, so a patch that loaded with warnings alone still clears the undo
// history in the constructor. An empty message list gives false.
bool Document::HasLoadErrors() const {
  return std::any_of(loadMessages_.begin(), loadMessages_.end(),
                     [](const Message& message) { return IsLoadError(message.code); });
}

bool Document::HasLoadWarnings() const {
  return std::any_of(loadMessages_.begin(), loadMessages_.end(),
                     [](const Message& message) { return IsLoadWarning(message.code); });
}

void Document::AddLoadMessage(int32_t code, std::string text) {
  loadMessages_.push_back({code, std::move(text)});
}

// For problems met in loops: ten malformed effect rows leave one message, not ten. Code and text
// both take part in the comparison, so the same code with another text is still added.
void Document::AddLoadMessageOnce(int32_t code, const std::string& text) {
  const Message message{code, text};
  if (std::find(loadMessages_.begin(), loadMessages_.end(), message) == loadMessages_.end()) {
    loadMessages_.push_back(message);
  }
}

void Document::SetSampleRate(double sampleRate) {
  // The block size is derived from the rate, as in the constructor, so the two are passed together
  // and cannot drift apart.
  synthState_.SetSampleRate(static_cast<float>(sampleRate), BlockSizeForSampleRate(sampleRate));
}

void Document::SetGlobalMidiSettings(GlobalMidiSettings settings) {
  synthState_.SetGlobalMidiSettings(settings);
}

void Document::SetParameterController(ZyqParameterControllerInterface* controller) {
  automationDelegate_.controller = controller;
}

bool Document::IsModulePanelVisible() const {
  return view_->IsModuleBrowserVisible();
}

void Document::ShowModulePanel() {
  view_->ShowModuleBrowser();
}

void Document::HideModulePanel() {
  view_->HideModuleBrowser();
}

void Document::ScrollModuleIntoView(Module* module) {
  // A module without a panel in the racks, such as one of the fixed modules, is passed over
  // silently.
  if (RackPanel* panel = rackLayout_.FindPanel(module)) {
    view_->ScrollPanelIntoView(*panel);
  }
}

// Knob 0 belongs to the delay and knob 1 to the reverb, the same pairing as inEffectAmount1 and
// inEffectAmount2 in LinkOutputEffectAmounts. An effect without a panel, as in a view that draws
// none, leaves its knob unlinked.
void Document::LinkOutputEffectKnobs(RackPanel& outputPanel) {
  if (RackPanel* delayPanel = GetSpecialModuleGUI("Effect/Delay")) {
    view_->LinkOutputEffectKnob(outputPanel, 0, *delayPanel, "inWet");
  }
  if (RackPanel* reverbPanel = GetSpecialModuleGUI("Effect/Reverb")) {
    view_->LinkOutputEffectKnob(outputPanel, 1, *reverbPanel, "inMix");
  }
}

void Document::LinkOutputEffectAmounts(Module& output) {
  struct Amount {
    const char* fxInput;
    Module* effect;
    const char* amountInput;
  };
  // Each row pairs an FX value of the output module with the effect input it stands for. The
  // effects must exist by now; a null one is skipped below, and the other pair is still handled.
  const Amount amounts[] = {{"inEffectAmount1", outputDelay_.Get(), "inWet"},
                            {"inEffectAmount2", outputReverb_.Get(), "inMix"}};
  for (const Amount& amount : amounts) {
    float* fx = output.GetCVInputValue(amount.fxInput);
    const VarInputDesc* fxDescription = output.GetCVInputDesc(amount.fxInput);
    float* effectAmount =
        amount.effect != nullptr ? amount.effect->GetCVInputValue(amount.amountInput) : nullptr;
    if (fx == nullptr || fxDescription == nullptr || effectAmount == nullptr) {
      continue;
    }
    // The effect's stored amount is what sounds: the FX value takes it,
    // limited to the FX range as its knob would limit it.
    StoreSharedValue(fx, std::clamp(LoadSharedValue(effectAmount), fxDescription->minimum,
                                    fxDescription->maximum));
    // The lookup goes by the address of the value, so it succeeds only after LinkAutomation has
    // registered it. For instance inEffectAmount1 is linked as parameter 5, so the delay's inWet
    // becomes the follower of parameter 5. A negative index means no link, and then only the value
    // is copied.
    const int64_t index = automationHandler_.GetIndexForValue(fx);
    if (index >= 0) {
      automationHandler_.SetFollower(static_cast<uint64_t>(index), effectAmount);
    }
  }
}

// Works in three stages: note where each rack panel sits and take it out, exchange the view, then
// have the new view make panels for the same modules in the same order. Automation links point at
// module values, not at panels, so they need no renewal.
void Document::ReplaceView(std::unique_ptr<DocumentView> view) {
  if (view == nullptr) {
    return;
  }
  // Both settings live in the old view, which ends when view_ is assigned, so they are read first
  // and handed to the new view at the end.
  const bool browserVisible = view_->IsModuleBrowserVisible();
  const float cableOpacity = view_->GetCableOpacity();

  // The panels of the old view, rack by rack from left to right. The modules
  // are held while their panels change: the graph keeps them running.
  struct Place {
    // Keeps the module referenced between the removal of its old panel and the making of the new
    // one.
    ModuleRef module;
    int64_t rack = 0;
    int width = 0;
    int height = 0;
  };
  std::vector<Place> places;
  const auto collect = [&](const std::vector<RackPanel*>& panels, int64_t rack) {
    for (RackPanel* panel : panels) {
      // The size is noted because a bare replacement panel has no other source for it; the new
      // view's own panels bring their own.
      places.push_back(
          {ModuleRef(panel->GetModule()), rack, panel->GetWidth(), panel->GetHeight()});
      panel->WillBeDestroyed();
      rackLayout_.HideModuleFromRackSystem(panel);
    }
  };
  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
    collect(rackLayout_.GetRackModules(i), static_cast<int64_t>(i));
  }
  collect(rackLayout_.GetHoldingRackModules(), RackLayout::kHoldingRack);
  for (auto& [module, panel] : specialPanels_) panel->WillBeDestroyed();
  specialPanels_.clear();

  // The old view ends here, so its panels have to be out of the racks and out of specialPanels_
  // before this line.
  view_ = std::move(view);
  view_->AttachDocument(synthState_, rackLayout_);
  view_->SetModuleBrowserDelegate(this);

  // Places were collected from left to right and each panel is appended, so every rack gets its
  // former order back.
  for (const Place& place : places) {
    if (!place.module) {
      continue;
    }
    Module& module = *place.module.Get();
    std::unique_ptr<RackPanel> panel;
    // A failure to make one panel must not cost the user the module, so it is reported and panel
    // stays null for the fallback below. Running out of memory is passed on instead.
    try {
      panel = view_->CreatePanel(module.GetTypeName(), &rackLayout_, module);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Document::ReplaceView: %s\n", e.what());
    }
    // A module whose panel the new view cannot make keeps a bare one: it
    // stays in its rack, in the patch text and in the graph.
    if (panel == nullptr) {
      panel = std::make_unique<RackPanel>(&rackLayout_, &module, place.width, place.height);
    }
    if (!rackLayout_.AddToRack(panel, place.rack, RackLayout::kAppend)) {
      rackLayout_.MoveModuleToRack(panel.get(), place.rack, RackLayout::kAppend);
    }
  }
  // The fixed modules' panels get no rack layout, since they stand outside the racks. A type the
  // new view has no panel for simply has no entry in specialPanels_.
  for (Module* module : {midiInput_.Get(), internalOutput_.Get(), outputReverb_.Get(),
                         outputDelay_.Get(), keyboard_.Get()}) {
    if (module == nullptr || !view_->HasPanel(module->GetTypeName())) {
      continue;
    }
    if (std::unique_ptr<RackPanel> panel =
            view_->CreatePanel(module->GetTypeName(), nullptr, *module)) {
      specialPanels_[module] = std::move(panel);
    }
  }
  // Stamped even when the new view made no fixed panels, because the old ones are gone and whoever
  // placed them has to notice.
  specialPanelsStamp_ = NextSpecialPanelsStamp();
  // The knob links joined panels that no longer exist, so they are made again. This needs both the
  // output panel in its rack and the effect panels in specialPanels_.
  if (RackPanel* outputPanel = FindModuleByType("StereoAudioOut")) {
    LinkOutputEffectKnobs(*outputPanel);
  }
  view_->ReloadWiresFromPatch();
  view_->SetCableOpacity(cableOpacity);
  if (browserVisible) {
    view_->ShowModuleBrowser();
  }
}

// Null has three causes: an unknown key, a fixed module not created yet, or a module for which the
// view made no panel.
RackPanel* Document::GetSpecialModuleGUI(const std::string& key) const {
  Module* module = nullptr;
  if (key == "Effect/Reverb") {
    module = outputReverb_.Get();
  } else if (key == "Effect/Delay") {
    module = outputDelay_.Get();
  } else if (key == "Keyboard/Small") {
    module = keyboard_.Get();
  }
  if (module == nullptr) {
    return nullptr;
  }
  const auto found = specialPanels_.find(module);
  return found == specialPanels_.end() ? nullptr : found->second.get();
}

// ---------------------------------------------------------------------------
// Automation

void Document::AutomationDelegate::BeginParameterChange(uint64_t index) {
  // Without a controller the edit is not forwarded; nothing is queued for a controller set later.
  if (controller != nullptr) {
    controller->BeginParameterChange(index);
  }
}

void Document::AutomationDelegate::EndParameterChange(uint64_t index) {
  if (controller != nullptr) {
    controller->EndParameterChange(index);
  }
}

void Document::AutomationDelegate::SetParameter(uint64_t index, float normalizedValue) {
  if (controller != nullptr) {
    controller->SetParameter(index, normalizedValue);
  }
}

void Document::LinkAutomation() {
  struct LinkedInput {
    uint64_t index;
    const char* input;
  };
  struct LinkedModule {
    const char* typeName;
    const char* missingMessage;
    std::vector<LinkedInput> inputs;
  };
  // Host parameter numbers and the inputs they drive. The numbers skip 7 and 8, which get no link
  // here. Changing a number would make a host's stored automation move another value.
  const LinkedModule linkedModules[] = {
      {"Macros4Small",
       "Failed to find macros module for automation.\n",
       {{0, "inValue1"}, {1, "inValue2"}, {2, "inValue3"}, {3, "inValue4"}}},
      {"StereoAudioOut",
       "Failed to find StereoAudioOut for automation.\n",
       {{4, "inGain"}, {5, "inEffectAmount1"}, {6, "inEffectAmount2"}}},
      {"MasterClock",
       "Failed to find MasterClock for automation.\n",
       {{9, "inTempo"}, {10, "inPlay"}, {11, "inSwing"}, {12, "inDiv"}}},
  };
  for (const LinkedModule& linked : linkedModules) {
    // Only the first module of the type in rack 0 is linked; a second one, or one in another rack,
    // gets no parameter.
    RackPanel* panel = FindModuleByType(linked.typeName);
    Module* module = panel != nullptr ? panel->GetModule() : nullptr;
    if (module == nullptr) {
      std::fputs(linked.missingMessage, stderr);
      // A missing module costs only its own parameters; the remaining types are still linked.
      continue;
    }
    for (const LinkedInput& input : linked.inputs) {
      automationHandler_.AddLink(input.index, module->GetCVInputValue(input.input),
                                 module->GetCVInputDesc(input.input));
    }
  }
}

// ---------------------------------------------------------------------------
// Module creation

ModuleFactory& Document::GetModuleFactory() {
  return ModuleFactory::GetInstance();
}

void Document::DiscardModule(Module* module) {
  // The graph keeps its record of the module; its identifier stays recorded.
  synthState_.RemoveModule(module);
}

// The stored values are loaded before the panel is made, so the view builds it from a module that
// already has its settings. On success result carries what LoadUserValues returned, or kLoadGood
// without stored values. The returned pointer does not own the module.
Module* Document::CreateModule(const std::string& typeName, int64_t rack, int64_t position,
                               const Module::UserValues* storedValues, int32_t* result) {
  if (result != nullptr) {
    *result = kLoadGood;
  }
  Module* module = GetModuleFactory().CreateModule(typeName, synthState_);
  if (module == nullptr) {
    throw std::runtime_error("Could not create module of type " + typeName);
  }
  // The graph holds the module from here on.
  module->Release();
  GenerateIdForModule(module);
  if (storedValues != nullptr) {
    const int32_t loadResult = module->LoadUserValues(*storedValues);
    if (result != nullptr) {
      *result = loadResult;
    }
  }

  std::unique_ptr<RackPanel> panel;
  try {
    // The module is already in the graph at this point, so any failure has to take it out again
    // before the exception goes on to the caller.
    panel = view_->CreatePanel(typeName, &rackLayout_, *module);
  } catch (...) {
    DiscardModule(module);
    throw;
  }
  if (panel == nullptr) {
    DiscardModule(module);
    throw std::runtime_error("Could not create module GUI for type " + typeName);
  }
  if (!rackLayout_.AddToRack(panel, rack, position)) {
    // No rack has room: no module keeps running without a panel.
    panel.reset();
    // The panel has been destroyed just before, as it refers to the module. A load result written
    // earlier is replaced by kNoSpaceLeft.
    DiscardModule(module);
    if (result != nullptr) {
      *result = kNoSpaceLeft;
    }
    return nullptr;
  }
  return module;
}

// Differs from CreateModule in that the module goes into no rack, may do without a panel, and
// falls back to its defaults instead of failing when its stored row is bad.
Module* Document::CreateSpecialModule(const std::string& typeName, const zyq::Llon& storedRow) {
  const std::vector<std::string> specialTypes =
      GetModuleFactory().GetTypeNamesForCategory(kSpecialCategory);
  // Checked before anything is created, so a refused type leaves the graph untouched.
  if (std::find(specialTypes.begin(), specialTypes.end(), typeName) == specialTypes.end()) {
    throw std::runtime_error("Module type " + typeName + " is not a special module.");
  }
  Module* module = GetModuleFactory().CreateModule(typeName, synthState_);
  if (module == nullptr) {
    throw std::runtime_error("Could not create module of type " + typeName);
  }
  module->Release();

  if (IsTable(storedRow)) {
    // A row that does not convert leaves the module at its defaults.
    try {
      zyq::Llon row = storedRow;
      // The third entry of a row is its version, which decides how the values are read. One that
      // does not convert to a 32-bit integer raises the exception that the handler below turns
      // into a load message.
      const std::optional<int32_t> version = TruncateToInt32(row[2].number);
      if (!version) {
        throw std::runtime_error("bad version");
      }
      const Module::UserValues values =
          UserValuesOfRow(row, static_cast<uint32_t>(*version), false);
      module->LoadUserValues(values);
      // The check follows the load, so a value that does not fit adds a message without stopping
      // the document.
      if (!patch_values::AllValuesFit(values)) {
        std::fprintf(stderr,
                     "Document::CreateSpecialModule: a value for %s does not fit a float and was "
                     "not loaded.\n",
                     typeName.c_str());
        AddLoadMessageOnce(kLoadMessageNotRestored,
                           "Some modules may not have been loaded properly.");
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      AddLoadMessageOnce(kLoadMessageMalformedEntries, "Error(s) in preset data.");
    }
  }

  // A view without a panel for this type is no error: the module runs all the same, and
  // GetSpecialModuleGUI gives null for it.
  if (view_->HasPanel(typeName)) {
    std::unique_ptr<RackPanel> panel = view_->CreatePanel(typeName, nullptr, *module);
    if (panel != nullptr) {
      specialPanels_[module] = std::move(panel);
      specialPanelsStamp_ = NextSpecialPanelsStamp();
    }
  }
  // Set before CreateInputOutputPaths connects the module, so none of the fixed wiring shows up as
  // cables or in the patch text.
  module->GetTags().insert(kIgnoredByConnectionHandlerTag);
  GenerateIdForModule(module);
  return module;
}

// Used to find the modules of the fixed rack, which counts only when rack 0 is a small rack.
RackPanel* Document::FindModuleByType(const std::string& typeName) const {
  std::optional<size_t> firstSmall;
  for (size_t i = 0; i < rackLayout_.GetRackCount(); ++i) {
    if (rackLayout_.IsSmallRack(i)) {
      firstSmall = i;
      break;
    }
  }
  // An empty optional also compares unequal to 0, so this covers both cases: no small rack at all,
  // and a first small rack further down.
  if (firstSmall != 0) {
    return nullptr;
  }
  for (RackPanel* panel : rackLayout_.GetRackModules(0)) {
    if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == typeName) {
      return panel;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The fixed input and output paths

void Document::CreateInputOutputPaths() {
  // Stands for "no stored row": the MIDI input, the internal output and the keyboard start at
  // their defaults, and only the two effects below get stored settings.
  const zyq::Llon none;
  midiInput_ = ModuleRef(CreateSpecialModule("QuorvaneMidiInput", none));
  internalOutput_ = ModuleRef(CreateSpecialModule("InternalStereoAudioOut", none));
  keyboard_ = ModuleRef(CreateSpecialModule("OnScreenSmallKeyboard", none));

  if (RackPanel* panel = FindModuleByType("MasterMidiToCV")) {
    if (Module* midiToCV = panel->GetModule()) {
      // MIDI runs from the on-screen keyboard into the second input of the MIDI input module, and
      // from there to the MIDI-to-CV module in the rack.
      synthState_.Connect(keyboard_.Get(), "outMidi", midiInput_.Get(), "inMidi2", 0);
      synthState_.Connect(midiInput_.Get(), "outMidi", midiToCV, "inMidi", 0);
    } else {
      std::fputs("CreateInputOutputPaths: Impossible error getting MIDI-to-CV module.\n", stderr);
    }
  } else {
    std::fputs(
        "CreateInputOutputPaths: Failed to find MasterMidiToCV module. MIDI input will not work.\n",
        stderr);
  }

  // Stored settings of the two effects; rows that are not module rows are
  // skipped with a load message instead of failing the document.
  zyq::Llon delayRow;
  zyq::Llon reverbRow;
  if (IsTable(storedEffects_)) {
    for (size_t i = 0; i < storedEffects_.GetTableSize(); ++i) {
      zyq::Llon& row = storedEffects_[i];
      // Anything that is not a table counts as size 0 and so fails the same test as a row of the
      // wrong length.
      const size_t size = IsTable(row) ? row.GetTableSize() : 0;
      if (size != 8 && size != 9) {
        AddLoadMessageOnce(kLoadMessageMalformedEntries, "Error(s) in preset data.");
        continue;
      }
      // An id that does not convert gives an empty optional, which equals neither effect id, so
      // the row is passed over. If two rows carry the same id and the right type, the later one
      // wins.
      const std::optional<int32_t> id = TruncateToInt32(row[3].number);
      if (id == static_cast<int32_t>(kDelayEffectId)) {
        if (row[1].type == zyq::Llon::kString && row[1].text == "OutputEffectDelay") {
          delayRow = row;
        } else {
          std::fprintf(
              stderr, "Document::CreateInputOutputPaths: expected effect 0 to be a delay, got %s\n",
              row[1].text.c_str());
        }
      } else if (id == static_cast<int32_t>(kReverbEffectId)) {
        if (row[1].type == zyq::Llon::kString && row[1].text == "OutputEffectReverb") {
          reverbRow = row;
        } else {
          std::fprintf(
              stderr,
              "Document::CreateInputOutputPaths: expected effect 1 to be a reverb, got %s\n",
              row[1].text.c_str());
        }
      }
    }
  }
  // Made even when no row was found, since the audio chain below runs through both effects; a row
  // left nil gives the defaults.
  outputDelay_ = ModuleRef(CreateSpecialModule("OutputEffectDelay", delayRow));
  outputReverb_ = ModuleRef(CreateSpecialModule("OutputEffectReverb", reverbRow));

  RackPanel* outputPanel = FindModuleByType("StereoAudioOut");
  Module* output = outputPanel != nullptr ? outputPanel->GetModule() : nullptr;
  if (output == nullptr) {
    std::fputs(
        "CreateInputOutputPaths: failed to find StereoAudioOut module. There will be no audio "
        "output.\n",
        stderr);
    // Without the output module there is nothing to feed the chain, so the audio wires, the effect
    // links and the tempo link are all left out. The five fixed modules exist nevertheless.
    return;
  }
  RackPanel* clockPanel = FindModuleByType("MasterClock");
  Module* clock = clockPanel != nullptr ? clockPanel->GetModule() : nullptr;
  if (clock == nullptr) {
    std::fputs(
        "CreateInputOutputPaths: failed to find MasterClock module. Delay will not be "
        "synchronized.\n",
        stderr);
  }

  Module* delay = outputDelay_.Get();
  Module* reverb = outputReverb_.Get();
  Module* internalOutput = internalOutput_.Get();
  // Both channels run from the rack's output through the delay, then the reverb, to the internal
  // output.
  synthState_.Connect(output, "outAudioLeft", delay, "inAudioLeft", 0);
  synthState_.Connect(output, "outAudioRight", delay, "inAudioRight", 0);
  synthState_.Connect(delay, "outAudioLeft", reverb, "inAudioLeft", 0);
  synthState_.Connect(delay, "outAudioRight", reverb, "inAudioRight", 0);
  synthState_.Connect(reverb, "outAudioLeft", internalOutput, "inAudioLeft", 0);
  synthState_.Connect(reverb, "outAudioRight", internalOutput, "inAudioRight", 0);

  LinkOutputEffectAmounts(*output);
  LinkOutputEffectKnobs(*outputPanel);

  if (clock != nullptr) {
    synthState_.Connect(clock, "outTempo", delay, "inDelay", 1);
    if (float* amount = delay->GetCVInputModulationAmount("inDelay", 0)) {
      // Inverted unity: a faster tempo shortens the delay.
      StoreSharedValue(amount, -5.0f);
    } else {
      std::fputs(
          "CreateInputOutputPaths: could not get pointer to inDelay modulation 1 attenuator. Tempo "
          "synchronization will be broken.\n",
          stderr);
    }
  }
}

// ---------------------------------------------------------------------------
// Identifiers

uint32_t Document::GenerateIdForModule(Module* module) {
  // A second call hands back the first identifier, so the two maps stay consistent and saved
  // references to the module stay valid.
  if (const auto found = moduleIds_.find(module); found != moduleIds_.end()) {
    std::fprintf(
        stderr,
        "Document::GenerateIdForModule error: called twice for the same module at address %p\n",
        static_cast<void*>(module));
    return found->second;
  }
  // Both ends are included, which gives 900,000,000 nine-digit identifiers. The effect ids
  // 90000000 and 90000001 lie below the range, so a draw can never hit them.
  std::uniform_int_distribution<uint32_t> draw(kModuleIdStart, kModuleIdEnd);
  uint32_t id = draw(idGenerator_);
  // Draws again until the number is free. With so many candidates for the modules of one patch,
  // repeats are rare and the loop ends quickly.
  while (idsInUse_.count(id) != 0) {
    id = draw(idGenerator_);
  }
  moduleIds_[module] = id;
  idsInUse_.insert(id);
  return id;
}

void Document::ReplaceIdForModule(Module* module, uint32_t id) {
  const auto found = moduleIds_.find(module);
  if (found == moduleIds_.end()) {
    std::fprintf(stderr,
                 "Document::ReplaceIdForModule error: called with a module that had no id, for "
                 "module at address "
                 "%p.\n",
                 static_cast<void*>(module));
    GenerateIdForModule(module);
    return;
  }
  // Has to come before the test for ids in use: the module's own id is in that set, and keeping it
  // would otherwise be reported as a clash.
  if (found->second == id) {
    return;
  }
  if (idsInUse_.count(id) != 0) {
    std::fprintf(stderr, "Document::ReplaceIdForModule error: new id %" PRIu32 " already in use.\n",
                 id);
    // On a clash the module keeps the id it had, so no two modules ever share one through this
    // method.
    return;
  }
  // The set and the map change together. The old id becomes free and may be drawn again for
  // another module.
  idsInUse_.erase(found->second);
  idsInUse_.insert(id);
  found->second = id;
}

// May change the document: a module without a record gets one. Use FindIdForModule to ask without
// that effect.
uint32_t Document::GetIdForModule(Module* module) {
  if (const auto found = moduleIds_.find(module); found != moduleIds_.end()) {
    return found->second;
  }
  std::fprintf(stderr,
               "Document::GetIdForModule error: no id for module at address %p; generating one on "
               "the fly.\n",
               static_cast<void*>(module));
  return GenerateIdForModule(module);
}

// A plain lookup that reports a missing record as an empty optional and prints nothing.
std::optional<uint32_t> Document::FindIdForModule(const Module* module) const {
  const auto found = moduleIds_.find(module);
  if (found == moduleIds_.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace Quorvane
