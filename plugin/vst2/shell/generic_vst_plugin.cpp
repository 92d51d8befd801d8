#include "plugin/vst2/shell/generic_vst_plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>

#include "engine/special_requests.h"
#include "engine/zyq_dsp_interface.h"
#include "gui/juce/toolkit_hold.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/services/os_helpers.h"
#include "plugin/services/standalone_flag.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "script/lua_bootstrap.h"
#include "script/lua_state.h"

namespace {

std::atomic<float> gGlobalUIScale{1.0f};
std::atomic<bool> gScreenScaleApplied{false};

// The plug-ins of the process, and those closed off the toolkit's thread
// whose GUI parts wait to end there. The toolkit's objects and the lists
// every instance shares (the panel tick, the timers, the window registry)
// are reached from the toolkit's thread only: a plug-in closed elsewhere
// hands its end to that thread, unless every other plug-in has ended or
// waits too, when no thread can reach the toolkit any more and the closing
// one ends them all (the host may unload the library next).
struct InstanceEnds {
  std::mutex mutex;
  std::condition_variable lastEnded;
  // Made and not yet destroyed.
  std::size_t existing = 0;
  // Closed off the toolkit's thread, waiting for it.
  std::vector<GenericVSTPlugin*> waiting;
  // Ends of plug-ins with GUI parts in progress; each goes on with the
  // waiting ones before it stops.
  int ending = 0;
  // The last plug-ins end off the toolkit's thread: none is made meanwhile.
  bool endingLast = false;
};

InstanceEnds& Ends() {
  // Never destroyed: plug-ins may end among the static destructors.
  static auto* ends = new InstanceEnds();
  return *ends;
}

// Whether every plug-in left waits for the toolkit's thread and no end is
// in progress: then the caller ends them all (counted as an end).
bool TakeOverLastEnds(InstanceEnds& ends) {
  if (ends.ending > 0 || ends.waiting.empty() || ends.waiting.size() != ends.existing) return false;
  ++ends.ending;
  ends.endingLast = true;
  return true;
}

std::int32_t ChannelSum(const std::vector<IoDescriptor>& buses) {
  std::int32_t sum = 0;
  for (const IoDescriptor& bus : buses) sum += std::max(0, bus.channels);
  return std::min<std::int32_t>(sum, static_cast<std::int32_t>(GenericVSTPlugin::kMaxChannels));
}

// Copies the leading non-null pointers of the host's array, at most limit
// of them; their number is the channel count handed on.
std::uint32_t TakeChannels(float** host, std::int32_t limit,
                           std::array<float*, GenericVSTPlugin::kMaxChannels>& pointers) {
  if (host == nullptr) return 0;
  const auto most = static_cast<std::uint32_t>(std::max(limit, 0));
  std::uint32_t count = 0;
  for (; count < most && host[count] != nullptr; ++count) pointers[count] = host[count];
  return count;
}

const char* const kWindowSizeChunk =
    "local appInfo = require 'app_info'; if callbacks and callbacks.getInitialWindowSize then "
    "return callbacks.getInitialWindowSize() else return appInfo.defaultViewWidth, "
    "appInfo.defaultViewHeight end";
const char* const kScaleChunk =
    "if callbacks and callbacks.getScaleFactor then return callbacks.getScaleFactor() else "
    "return 1 end";

// A result of a script chunk as a whole number of pixels; 0 when it is no
// number or out of range.
std::int32_t PixelsOf(const zyq::LuaChunkResult& result, std::size_t index) {
  if (index >= result.values.size() || result.values[index].kind != LUA_TNUMBER) return 0;
  const double v = result.values[index].number;
  if (!std::isfinite(v) || v < 0.0 || v > 65535.0) return 0;
  return static_cast<std::int32_t>(v);
}

// Without its support script the product's scripts cannot run: says so once,
// naming the folder looked in, in place of the errors every script-facing
// step would print. True when the support script is there.
bool CheckProductFolder(lua_State* L) {
  // Scripts of a development tree stand in for the installed ones.
  lua_getglobal(L, "DEV_ROOT");
  const bool developmentTree = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (developmentTree) return true;
  const zyq::SupportScript script = zyq::ResolveSupportScript(L, kSupportScriptPath);
  if (!script.path.empty() && script.opens) return true;
  const std::filesystem::path folder = std::filesystem::path(script.path).parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(folder, error))
    std::fprintf(stderr,
                 "%s: no support script in the product folder %s; running without "
                 "product scripts\n",
                 kProductName, folder.c_str());
  else
    std::fprintf(stderr, "%s: product folder not found at %s; running without product scripts\n",
                 kProductName, folder.c_str());
  return false;
}

}  // namespace

float GetGlobalUIScale() {
  return gGlobalUIScale.load(std::memory_order_relaxed);
}

void SetGlobalUIScale(float scale) {
  if (std::isfinite(scale) && scale > 0.0f) gGlobalUIScale.store(scale, std::memory_order_relaxed);
}

void ApplyScreenScaleOnce() {
  if (IsRunningInOwnStandalone.load() || gScreenScaleApplied.load()) return;
  const float screen = ZyqGUIImp::GetScreenScaleFactor();
  if (!(screen > 1.1f)) return;
  if (gScreenScaleApplied.exchange(true)) return;
  SetGlobalUIScale(screen);
  ZyqGUIImp::SetGlobalScaleFactor(screen);
}

void GenericVSTPlugin::EngineDeleter::operator()(ZyqDSPInterface* engine) const {
  destroySynth(engine);
}

std::string GenericVSTPlugin::MakePrologue(const std::string* hostProduct) {
  std::string prologue = kScriptPrologue;
  prologue += "\n";
  if (hostProduct != nullptr) {
    prologue += "plugInHostName='";
    for (char c : *hostProduct) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        // A line break would end the quoted text (and the whole prologue
        // with a syntax error): control bytes go as three-digit escapes.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
        prologue += escape;
        continue;
      }
      if (c == '"' || c == '\'' || c == '\\') prologue += '\\';
      prologue += c;
    }
    prologue += "'\n";
  }
  prologue += "plugInFormat='VST2'\n";
  return prologue;
}

GenericVSTPlugin::GenericVSTPlugin(audioMasterCallback host)
    : PluginBase(host, 1, 0), hostCallback_(host), storage_(this) {
  // Host strings; the standalone program is recognised by its product string.
  std::optional<std::string> product = getHostProductString();
  if (product) {
    hostProduct_ = *product;
    if (hostProduct_ == kStandaloneHostProductString) IsRunningInOwnStandalone.store(true);
  }
  if (std::optional<std::string> vendor = getHostVendorString()) hostVendor_ = *vendor;

  engine_.reset(createSynth());
  if (!engine_) throw std::bad_alloc();

  const std::int32_t parameterCount = std::max(0, engine_->GetParameterCount());
  setNumParams(parameterCount);
  storage_.SetParameterCount(static_cast<std::uint64_t>(parameterCount));

  inputChannels_ = ChannelSum(gProductInputs);
  outputChannels_ = ChannelSum(gProductOutputs);
  setNumInputs(inputChannels_);
  setNumOutputs(outputChannels_);
  canProcessReplacing(true);
  isSynth(!kIsEffect);
  setUniqueID(kUniqueId);
  programsAreChunks(true);

  prologue_ = MakePrologue(product ? &*product : nullptr);

  synthEndpoint_ = std::make_unique<ZyqSimpleGUICommunicationForSynth>(channel_);
  synthParameters_ = std::make_unique<ZyqMultiParameterController>(storage_, false);
  controller_ = std::make_unique<ZyqSynthController>(kSupportScriptPath, prologue_.c_str());
  lua_State* L = controller_->GetLuaState();
  if (L == nullptr) throw std::bad_alloc();
  {
    zyq::ScopedLuaLock lock(controller_->GetLuaLock());
    controller_->SetWithoutProductScripts(!CheckProductFolder(L));
    // The engine registers its script API (its data folders and the product
    // script API) in the controller's state.
    if (!controller_->WithoutProductScripts()) RequestInstallScript(*engine_, L);
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, "HostInstance");
    RegisterHostTable(L);
  }
  // Loads, undo and redo replace the document's panels on the idle thread
  // while the message thread stands still.
  // Its heartbeat, on the message thread, also gives the document the views
  // that a load elsewhere could not build there.
  messageThreadGate_ = std::make_unique<JuceMessageThreadGate>(
      std::chrono::milliseconds(500), [this] { controller_->CatchUpViewsIfFree(); });
  controller_->SetMessageThreadGate(messageThreadGate_.get());
  controller_->Init(engine_.get(), synthParameters_.get(), synthEndpoint_.get());
  AskEditorSize();
  ApplyScreenScaleOnce();
  setEditor(
      std::make_unique<GenericVSTPluginEditor>(this, editorWidth_, editorHeight_, editorScale_));
  Vst2::CopyText(programName_, "Default", Vst2::kMaxProgramNameLength);
}

GenericVSTPlugin::~GenericVSTPlugin() {
  StopNksTimer();
  // The heartbeat's work reaches the controller and its script lock: it
  // ends before them (on the toolkit's thread, as everything GUI here).
  if (messageThreadGate_) messageThreadGate_->StopHeartbeat();
  setEditor(nullptr);
  if (controller_) controller_->Close();
  messageThreadGate_.reset();
  controller_.reset();
  engine_.reset();
  synthParameters_.reset();
  synthEndpoint_.reset();
}

GenericVSTPlugin::Registration::Registration() {
  InstanceEnds& ends = Ends();
  std::unique_lock<std::mutex> lock(ends.mutex);
  ends.lastEnded.wait(lock, [&] { return !ends.endingLast; });
  ++ends.existing;
}

GenericVSTPlugin::Registration::~Registration() {
  InstanceEnds& ends = Ends();
  std::unique_lock<std::mutex> lock(ends.mutex);
  --ends.existing;
  // The plug-ins left may all wait for a toolkit thread that no longer
  // comes.
  if (TakeOverLastEnds(ends)) EndLastInstances(lock);
}

void GenericVSTPlugin::close() {
  StopNksTimer();
  if (controller_) controller_->Shutdown();
}

void GenericVSTPlugin::destroy() {
  InstanceEnds& ends = Ends();
  // Set on the toolkit's thread at the editor's first open, which returned
  // before the close began.
  if (toolkit_ == nullptr) {
    delete this;
    return;
  }
  if (ZyqGUIImp::OnToolkitThread()) {
    auto* editor = dynamic_cast<GenericVSTPluginEditor*>(getEditor());
    ZyqGUIImp* gui = editor != nullptr ? editor->gui() : nullptr;
    if (ZyqGUIImp::ScriptCallRunning(gui)) {
      // A script of its editor still runs further down this thread's stack
      // (the last host call into it, which outlived the close, left inside
      // that script's dialog): it ends once that call has returned.
      forgetHost();
      ZyqGUIImp::RunWhenScriptsReturn(gui, [this] { destroy(); });
      return;
    }
    std::unique_lock<std::mutex> lock(ends.mutex);
    ++ends.ending;
    lock.unlock();
    delete this;
    lock.lock();
    EndWaitingFrom(lock, true);
    --ends.ending;
    return;
  }
  forgetHost();
  std::unique_lock<std::mutex> lock(ends.mutex);
  ends.waiting.push_back(this);
  if (TakeOverLastEnds(ends)) EndLastInstances(lock);
}

void GenericVSTPlugin::EndWaitingInstances() {
  InstanceEnds& ends = Ends();
  {
    const std::lock_guard<std::mutex> look(ends.mutex);
    if (ends.waiting.empty()) return;
  }
  if (!ZyqGUIImp::OnToolkitThread()) return;
  std::unique_lock<std::mutex> lock(ends.mutex);
  ++ends.ending;
  EndWaitingFrom(lock, true);
  --ends.ending;
}

void GenericVSTPlugin::EndWaitingFrom(std::unique_lock<std::mutex>& lock, bool onToolkitThread) {
  InstanceEnds& ends = Ends();
  while (!ends.waiting.empty()) {
    GenericVSTPlugin* next = ends.waiting.front();
    ends.waiting.erase(ends.waiting.begin());
    lock.unlock();
    auto* editor = dynamic_cast<GenericVSTPluginEditor*>(next->getEditor());
    ZyqGUIImp* gui = editor != nullptr ? editor->gui() : nullptr;
    if (onToolkitThread && ZyqGUIImp::ScriptCallRunning(gui)) {
      // A script of its editor waits in a dialog further down this
      // thread's stack: it ends once that call has returned.
      ZyqGUIImp::RunWhenScriptsReturn(gui, [next] { delete next; });
    } else {
      delete next;
    }
    lock.lock();
  }
}

void GenericVSTPlugin::EndLastInstances(std::unique_lock<std::mutex>& lock) {
  InstanceEnds& ends = Ends();
  lock.unlock();
  // No plug-in is left to reach the toolkit from its thread: this one ends
  // what waits for it, as its thread.
  const bool toolkitThread = ZyqGUIImp::OnToolkitThread();
  ZyqGUIImp::TakeMessageThread();
  lock.lock();
  EndWaitingFrom(lock, toolkitThread);
  lock.unlock();
  // Holds of roots that ended inside the toolkit's callbacks go too, so
  // that the toolkit ends with the last plug-in.
  ZyqGUIImp::ReleaseParkedToolkits();
  lock.lock();
  --ends.ending;
  ends.endingLast = false;
  ends.lastEnded.notify_all();
}

void GenericVSTPlugin::StartToolkitForEditor() {
  if (toolkit_ == nullptr) toolkit_ = ZyqGUIImp::StartToolkit();
  // This thread runs the toolkit's messages from now on: panels may be made
  // here.
  ZyqGUIImp::TakeMessageThread();
  // The running patch was built without views (no editor had opened, or a
  // load ran where panels may not be made): it gets its racks now and plays
  // on untouched. From now on its documents get views.
  if (controller_) controller_->DoSpecialRequest(kRequestRebuildView, nullptr, nullptr);
}

void GenericVSTPlugin::EditorClosed() {
  if (messageThreadGate_) messageThreadGate_->StopHeartbeat();
  if (controller_) controller_->DoSpecialRequest(kRequestDropViews, nullptr, nullptr);
}

void GenericVSTPlugin::release() {
  auto* editor = dynamic_cast<GenericVSTPluginEditor*>(getEditor());
  ZyqGUIImp* gui = editor != nullptr ? editor->gui() : nullptr;
  // The editor's script calls run on the toolkit's thread: elsewhere the
  // end waits for that thread (destroy), which looks at them there.
  if (gui == nullptr || !ZyqGUIImp::OnToolkitThread() || !ZyqGUIImp::ScriptCallRunning(gui)) {
    deleteOnceOwnCallsReturn();
    return;
  }
  forgetHost();
  ZyqGUIImp::RunWhenScriptsReturn(gui, [this] { deleteOnceOwnCallsReturn(); });
}

void GenericVSTPlugin::AskEditorSize() {
  // Without the scripts the editor keeps the default size and scale.
  if (controller_->WithoutProductScripts()) return;
  lua_State* L = controller_->GetLuaState();
  OSLockHandle lock = controller_->GetLuaLock();
  zyq::LuaChunkResult size = zyq::LuaRunChunkLocked(L, lock, kWindowSizeChunk);
  const std::int32_t width = PixelsOf(size, 0);
  const std::int32_t height = PixelsOf(size, 1);
  editorWidth_ = width != 0 ? width : 200;
  editorHeight_ = height != 0 ? height : 200;
  zyq::LuaChunkResult scale = zyq::LuaRunChunkLocked(L, lock, kScaleChunk);
  editorScale_ = 1.0f;
  if (!scale.values.empty() && scale.values[0].kind == LUA_TNUMBER) {
    const double s = scale.values[0].number;
    if (std::isfinite(s) && s > 0.0 && s <= 16.0) editorScale_ = static_cast<float>(s);
  }
}

intptr_t GenericVSTPlugin::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt) {
  return callHost(opcode, index, value, ptr, opt);
}

// --- Activation ---------------------------------------------------------

void GenericVSTPlugin::suspend() {
  controller_->Suspend();
}

void GenericVSTPlugin::resume() {
  PluginBase::resume();
  controller_->Resume(getSampleRate());
}

// --- Audio ----------------------------------------------------------------

std::int32_t GenericVSTPlugin::processEvents(VstEvents* events) {
  Vst2::ForEachMidiEvent(events, Vst2::kMaxBlockSize, [this](const Vst2::MidiMessage& m) {
    if (!IsWellFormedMidi(m.bytes[0], m.bytes[1], m.bytes[2])) return;
    // A full list drops the event: the audio thread never allocates.
    if (midi_.Count() >= midi_.Capacity()) return;
    midi_.Insert(static_cast<std::uint32_t>(m.deltaFrames), m.bytes[0], m.bytes[1], m.bytes[2], 0,
                 0.0f);
  });
  return 1;
}

void GenericVSTPlugin::processReplacing(float** inputs, float** outputs, std::int32_t frames) {
  const std::int32_t level = getCurrentProcessLevel();
  const bool realtime = level != Vst2::kVstProcessLevelUser && level != kVstProcessLevelOffline;

  // Only the first inputCount and outputCount pointers are handed on.
  std::array<float*, kMaxChannels> in;
  std::array<float*, kMaxChannels> out;
  const std::uint32_t inputCount = TakeChannels(inputs, inputChannels_, in);
  const std::uint32_t outputCount = TakeChannels(outputs, outputChannels_, out);
  if (frames <= 0) return;

  TransportInfo transport;
  const TransportInfo* transportPointer = nullptr;
  double hostSampleRate = getSampleRate();
  if (std::optional<Vst2::HostTime> time = getHostTime(kTimeFilter)) {
    transport.playing = time->playing;
    transport.position = time->ppqPosition;
    transport.tempo = static_cast<float>(time->tempo);
    hostSampleRate = static_cast<float>(time->sampleRate);
    transportPointer = &transport;
  }

  std::int32_t remaining = frames;
  while (remaining > 0) {
    const std::int32_t slice = std::min(remaining, kMaxSliceFrames);
    controller_->Process(&midi_, nullptr, in.data(), out.data(), static_cast<std::uint32_t>(slice),
                         realtime, inputCount, outputCount, transportPointer);
    if (midi_.Count() > 0)
      midi_.RemoveConsumed(static_cast<std::uint32_t>(slice),
                           std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t c = 0; c < inputCount; ++c) in[c] += slice;
    for (std::uint32_t c = 0; c < outputCount; ++c) out[c] += slice;
    remaining -= slice;
    if (remaining > 0 && transportPointer != nullptr) {
      transport.position += static_cast<double>(slice) / hostSampleRate * transport.tempo / 60.0;
    }
  }
}

// --- Parameters -------------------------------------------------------------

void GenericVSTPlugin::setParameter(std::int32_t index, float value) {
  if (index < 0 || index >= numParams()) return;
  if (static_cast<std::uint64_t>(index) >= storage_.GetParameterCount()) return;
  storage_.SetValue(static_cast<std::uint64_t>(index), value);
}

float GenericVSTPlugin::getParameter(std::int32_t index) {
  if (index < 0 || index >= numParams()) return 0.0f;
  return storage_.GetValue(static_cast<std::uint64_t>(index));
}

void GenericVSTPlugin::getParameterLabel(std::int32_t, char*) {}

void GenericVSTPlugin::getParameterDisplay(std::int32_t index, char* text) {
  if (text == nullptr) return;
  text[0] = '\0';
  if (index < 0 || index >= numParams()) return;
  storage_.FormatParameterDisplay(static_cast<std::uint64_t>(index), text,
                                  Vst2::kMaxParameterTextLength + 1);
}

void GenericVSTPlugin::getParameterName(std::int32_t index, char* text) {
  if (text == nullptr) return;
  text[0] = '\0';
  if (index < 0 || index >= numParams()) return;
  const std::uint64_t records = storage_.GetParameterCount();
  if (records == 0) return;
  const std::uint64_t record =
      static_cast<std::uint64_t>(index) < records ? static_cast<std::uint64_t>(index) : 0;
  const std::string name = storage_.CopyParameterInfo(record).name;
  Vst2::CopyText(text, name.c_str(), Vst2::kMaxParameterNameLength);
}

bool GenericVSTPlugin::canParameterBeAutomated(std::int32_t) {
  return true;
}

bool GenericVSTPlugin::getParameterProperties(std::int32_t, void*) {
  return false;
}

// --- Programs and chunks ------------------------------------------------------

void GenericVSTPlugin::setProgramName(char* name) {
  Vst2::CopyText(programName_, name, Vst2::kMaxProgramNameLength);
}

void GenericVSTPlugin::getProgramName(char* name) {
  Vst2::CopyText(name, programName_, Vst2::kMaxProgramNameLength);
}

std::int32_t GenericVSTPlugin::getChunk(void** data, bool) {
  if (data == nullptr) return 0;
  *data = nullptr;
  if (!controller_) return 0;
  const std::uint64_t size = controller_->SaveState(nullptr, 0);
  if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return 0;
  }
  chunk_.assign(size, 0);
  const std::uint64_t written = controller_->SaveState(chunk_.data(), size);
  if (written == 0) return 0;
  *data = chunk_.data();
  return static_cast<std::int32_t>(written);
}

std::int32_t GenericVSTPlugin::setChunk(void* data, std::int32_t byteSize, bool) {
  if (byteSize <= 0 || data == nullptr || !controller_) return 0;
  controller_->RestoreState(data, static_cast<std::uint64_t>(byteSize));
  return byteSize;
}

// --- Pins and names -----------------------------------------------------------

bool GenericVSTPlugin::FillPin(const std::vector<IoDescriptor>& buses, std::int32_t channelCount,
                               std::int32_t index, VstPinProperties* properties) {
  if (properties == nullptr || index < 0 || index >= channelCount) return false;
  std::int32_t first = 0;
  for (const IoDescriptor& bus : buses) {
    const std::int32_t channels = std::max(0, bus.channels);
    if (index < first + channels) {
      Vst2::CopyText(properties->label, bus.name.c_str(), sizeof properties->label - 1);
      properties->flags = Vst2::kVstPinIsActive | (channels == 2 ? Vst2::kVstPinIsStereo : 0);
      return true;
    }
    first += channels;
  }
  return false;
}

bool GenericVSTPlugin::getInputProperties(std::int32_t index, VstPinProperties* properties) {
  return FillPin(gProductInputs, std::min(numInputs(), ChannelSum(gProductInputs)), index,
                 properties);
}

bool GenericVSTPlugin::getOutputProperties(std::int32_t index, VstPinProperties* properties) {
  return FillPin(gProductOutputs, std::min(numOutputs(), ChannelSum(gProductOutputs)), index,
                 properties);
}

bool GenericVSTPlugin::getEffectName(char* name) {
  Vst2::CopyText(name, kProductName, Vst2::kMaxEffectNameLength);
  return true;
}

bool GenericVSTPlugin::getVendorString(char* text) {
  Vst2::CopyText(text, kVendorName, Vst2::kMaxVendorStringLength);
  return true;
}

bool GenericVSTPlugin::getProductString(char* text) {
  Vst2::CopyText(text, kProductName, Vst2::kMaxProductStringLength);
  return true;
}

std::int32_t GenericVSTPlugin::getVendorVersion() {
  return kVendorVersion;
}

// --- Entry -------------------------------------------------------------------------

AEffect* GenericVSTPluginMain(audioMasterCallback host) {
  return Vst2::StartPlugin(host, [](audioMasterCallback h) -> std::unique_ptr<Vst2::PluginBase> {
    return std::make_unique<GenericVSTPlugin>(h);
  });
}
