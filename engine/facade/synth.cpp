#include "engine/facade/synth.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "document/document.h"
#include "engine/facade/gui_side_controller_factory.h"
#include "engine/facade/rack_container.h"
#include "engine/module.h"
#include "engine/module_interfaces.h"
#include "engine/nd4_module.h"
#include "engine/nd4_ports.h"
#include "engine/synth_state.h"
#include "generated/build_version.h"
#include "modules/module_types.h"
#include "modules/processors/delay_ring.h"

namespace Quorvane {

namespace {

// The error text of a load that could not get its memory.
constexpr const char* kOutOfMemoryText = "Not enough memory to load the preset.";

const ProductVersion& EngineProductVersion() {
  static const ProductVersion version{"Quorvane RK-3", kProductVersion};
  return version;
}

// A controller number or pressure code from a script number: rounded down,
// modulo 256. Values that are not numbers give 0.
uint8_t SettingsByte(double value) {
  if (std::isnan(value)) return 0;
  double wrapped = std::fmod(std::floor(value), 256.0);
  if (wrapped < 0.0) wrapped += 256.0;
  return static_cast<uint8_t>(wrapped);
}

// The handler of kRequestInstallScript, installed by the scripting side.
std::atomic<Synth::ScriptApiHandler> scriptApiHandler{nullptr};

// Host frames are outside input: a frame so late that adding the block
// would wrap stays at the latest frame instead.
uint32_t DelayedFrame(uint32_t frame, uint64_t delay) {
  const uint64_t delayed = uint64_t{frame} + delay;
  return static_cast<uint32_t>(std::min<uint64_t>(delayed, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

Synth::Synth() {
  // Every document the engine builds needs the module types.
  RegisterAllModuleTypes();
}

Synth::~Synth() {
  // Hosts call Close first; an engine destroyed without it still releases
  // the document it owns instead of leaking it.
  Close();
}

bool Synth::AcceptSampleRate(float sampleRate, const char* caller) const {
  if (IsSupportedSampleRate(static_cast<double>(sampleRate))) return true;
  std::fprintf(stderr,
               "%s: unsupported sample rate %f (the engine runs from 2000 to 513999 Hz); keeping "
               "%f\n",
               caller, static_cast<double>(sampleRate), static_cast<double>(sampleRate_));
  return false;
}

bool Synth::Init(float sampleRate) {
  // An unsupported rate leaves the engine at the rate it had.
  if (AcceptSampleRate(sampleRate, "Quorvane::Synth::Init")) {
    sampleRate_ = sampleRate;
    blockSize_ = BlockSizeForSampleRate(sampleRate);
  }
  // A block size that changed with the rate must not meet FIFO positions
  // of the old one: start over with a block of latency.
  inputFill_ = kMaxBlockSize + 1;
  outputAvailable_ = 0;
  outputReadPosition_ = 0;
  Document* installed = nullptr;
  try {
    installed = new Document(static_cast<double>(sampleRate_), std::string(), this,
                             EngineProductVersion(), MakeDocumentView());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Quorvane::Synth::Init: not enough memory for the default patch\n");
    return false;
  }
  if (!SetRunningDocument(installed, true)) {
    delete installed;
    return false;
  }
  ShowInRackContainer(*installed, nullptr);
  return true;
}

void Synth::Close() {
  ReleaseRunningDocument();
  ownsDocument_ = false;
  // The host ends the instance: nothing waits any longer.
  retiredDocuments_.clear();
}

namespace {

bool HasHeadlessView(Document& document) {
  return dynamic_cast<HeadlessDocumentView*>(&document.GetView()) != nullptr;
}

}  // namespace

std::unique_ptr<DocumentView> Synth::MakeDocumentView() {
  if (!viewsWanted_ || !viewFactory_) return nullptr;
  if (!MayTouchViews()) {
    // Headless for now: the view comes on a thread that may make it.
    viewsStale_ = true;
    return nullptr;
  }
  return viewFactory_();
}

void Synth::ReleaseRunningDocument() {
  if (runningDocument_ == nullptr) return;
  Document* released = std::exchange(runningDocument_, nullptr);
  released->GetSynthState().MarkStopped();
  released->SetParameterController(nullptr);
  released->GetRackLayout().SetRackClickedCallback({});
  released->GetRackLayout().SetParameterMenuCallback({});
  if (!ownsDocument_) return;
  if (!HasHeadlessView(*released) && !MayTouchViews()) {
    // Its panels may be ticking or painting on the GUI's thread right now:
    // they end there, with the document they show.
    retiredDocuments_.emplace_back(released);
    viewsStale_ = true;
    return;
  }
  delete released;
}

bool Synth::RebuildViews() {
  if (!MayTouchViews()) return false;
  bool rebuilt = false;
  if (runningDocument_ != nullptr && HasHeadlessView(*runningDocument_)) {
    if (std::unique_ptr<DocumentView> view = viewFactory_ ? viewFactory_() : nullptr) {
      runningDocument_->ReplaceView(std::move(view));
      rebuilt = true;
    }
  }
  if ((rebuilt || viewsStale_) && runningDocument_ != nullptr) {
    const std::optional<RackContainer::ViewPosition> position =
        rebuilt ? std::exchange(droppedViewPosition_, std::nullopt) : std::nullopt;
    ShowInRackContainer(*runningDocument_, position ? &*position : nullptr);
  }
  viewsStale_ = false;
  // The container shows the running document's racks by now: the panels
  // of replaced documents are nowhere on screen.
  retiredDocuments_.clear();
  return rebuilt;
}

bool Synth::DropViews() {
  if (!MayTouchViews()) {
    viewsStale_ = true;
    return false;
  }
  bool dropped = false;
  if (runningDocument_ != nullptr && !HasHeadlessView(*runningDocument_)) {
    if (rackContainer_ != nullptr && rackContainer_->IsViewport())
      droppedViewPosition_ = rackContainer_->GetViewPosition();
    runningDocument_->ReplaceView(std::make_unique<HeadlessDocumentView>());
    dropped = true;
  }
  viewsStale_ = false;
  retiredDocuments_.clear();
  return dropped;
}

float Synth::GetParameter(uint64_t index) {
  if (index >= kParameterCount) return 0.0f;
  if (runningDocument_ != nullptr) {
    AutomationHandler& automation = runningDocument_->GetAutomationHandler();
    if (automation.HasLink(index))
      parameterValues_[index].store(automation.GetNormalizedValue(index),
                                    std::memory_order_relaxed);
  }
  return parameterValues_[index].load(std::memory_order_relaxed);
}

void Synth::SetParameter(uint64_t index, float value) {
  if (index >= kParameterCount) return;
  parameterValues_[index].store(value, std::memory_order_relaxed);
  if (runningDocument_ == nullptr) return;
  AutomationHandler& automation = runningDocument_->GetAutomationHandler();
  // A value the patch already holds (the host handing back what a loaded
  // patch told it) leaves the patch as written: mapping it back would round
  // it (an output volume of 10 would become 9.999999).
  if (automation.HasLink(index) && automation.GetNormalizedValue(index) == value) return;
  automation.SetNormalizedValue(index, value);
}

void Synth::SetSampleRate(float sampleRate) {
  if (!AcceptSampleRate(sampleRate, "Quorvane::Synth::SetSampleRate")) return;
  if (sampleRate != sampleRate_) {
    const float previousRate = sampleRate_;
    if (runningDocument_ != nullptr) {
      try {
        runningDocument_->SetSampleRate(static_cast<double>(sampleRate));
      } catch (const std::bad_alloc&) {
        // Delay memory for the new rate could not be had: back to the old
        // rate, which needs no more memory than the patch held before.
        std::fprintf(stderr,
                     "Quorvane::Synth::SetSampleRate: not enough memory for %f Hz; keeping %f\n",
                     static_cast<double>(sampleRate), static_cast<double>(previousRate));
        try {
          runningDocument_->SetSampleRate(static_cast<double>(previousRate));
        } catch (const std::bad_alloc&) {
          std::fprintf(stderr, "Quorvane::Synth::SetSampleRate: some delays stay shortened\n");
        }
        sampleRate = previousRate;
      }
    }
    sampleRate_ = sampleRate;
    blockSize_ = BlockSizeForSampleRate(sampleRate);
  } else if (runningDocument_ != nullptr) {
    runningDocument_->GetSynthState().ResetAllModules();
  }
  inputFill_ = kMaxBlockSize + 1;
  outputAvailable_ = 0;
  outputReadPosition_ = 0;
  rememberedPosition_ = -1.0;
  rememberedPlaying_ = false;
}

inline void Synth::CopyOutput(float* const* outputs, uint64_t offset, uint64_t count,
                              uint64_t outputCount) {
  const uint64_t from = outputReadPosition_;
  outputAvailable_ -= count;
  outputReadPosition_ = from + count;
  for (uint64_t channel = 0; channel < outputCount; ++channel) {
    if (float* output = outputs[channel]) {
      const float* fifo = outputFifos_[channel].data() + from;
      // A host slicing frame by frame gets its sample without a library call.
      if (count == 1)
        output[offset] = *fifo;
      else
        std::memcpy(output + offset, fifo, count * sizeof(float));
    }
  }
}

bool Synth::Process(MidiEventList* midi, void* /*reserved*/, float* const* inputs,
                    float* const* outputs, uint64_t frames, uint64_t inputCount,
                    uint64_t outputCount, const TransportInfo* transport) {
  // The engine serves two inputs and two outputs; further outputs get
  // silence and further inputs are not read.
  const uint64_t nIn = inputs == nullptr ? 0 : std::min(inputCount, kMaxChannels);
  const uint64_t nOut = outputs == nullptr ? 0 : std::min(outputCount, kMaxChannels);

  // Host MIDI waits one internal block, like the audio.
  if (midi != nullptr && midi->Count() > 0) QueueHostMidi(*midi, frames);

  // A restart begins with one block of silent input as latency.
  if (inputFill_ > kMaxBlockSize) RestartInputFifos();

  if (runningDocument_ != nullptr) runningDocument_->GetSynthState().TryProcessOperations();

  if (nIn == 0 && frames <= outputAvailable_)
    // Within the block computed last: a host slicing finely only copies.
    CopyOutput(outputs, 0, frames, nOut);
  else
    RenderCall(inputs, outputs, frames, nIn, nOut, transport);

  // Last, as they may share memory with inputs.
  if (outputCount > nOut && outputs != nullptr) SilenceOutputs(outputs, nOut, outputCount, frames);
  return true;
}

// Only the events of this call: a caller keeps later ones in its list and
// hands them again with the call they fall in (the shell's slices of a long
// host buffer), and queuing them every time would play them once per call.
// A call of 0 frames queues every event.
void Synth::QueueHostMidi(const MidiEventList& midi, uint64_t frames) {
  for (uint64_t i = 0; i < midi.Count(); ++i) {
    const MidiEvent& event = midi.At(i);
    if (frames > 0 && event.frame >= frames) break;
    pendingMidi_.Insert(DelayedFrame(event.frame, blockSize_), event.status, event.data1,
                        event.data2, event.data3, event.value);
  }
}

void Synth::RestartInputFifos() {
  inputFill_ = blockSize_;
  for (Fifo& fifo : inputFifos_) std::fill_n(fifo.begin(), blockSize_, 0.0f);
}

void Synth::RenderCall(const float* const* inputs, float* const* outputs, uint64_t frames,
                       uint64_t inputCount, uint64_t outputCount, const TransportInfo* transport) {
  if (inputCount == 0) {
    RenderFrames(outputs, 0, frames, 0, outputCount, transport);
    return;
  }
  // The host may pass the same memory as input and output: inputs are
  // copied first, in pieces that fit the copy buffers.
  for (uint64_t start = 0; start < frames;) {
    const uint64_t length = std::min(frames - start, kInputCopyFrames);
    for (uint64_t channel = 0; channel < inputCount; ++channel) {
      float* copy = hostInputCopies_[channel].data();
      if (inputs[channel] != nullptr)
        std::copy_n(inputs[channel] + start, length, copy);
      else
        std::fill_n(copy, length, 0.0f);
    }
    RenderFrames(outputs, start, length, inputCount, outputCount, transport);
    start += length;
  }
}

void Synth::SilenceOutputs(float* const* outputs, uint64_t firstChannel, uint64_t outputCount,
                           uint64_t frames) {
  for (uint64_t channel = firstChannel; channel < outputCount; ++channel) {
    if (outputs[channel] != nullptr) std::fill_n(outputs[channel], frames, 0.0f);
  }
}

void Synth::RenderFrames(float* const* outputs, uint64_t outputOffset, uint64_t frames,
                         uint64_t inputCount, uint64_t outputCount,
                         const TransportInfo* transport) {
  uint64_t done = 0;
  uint64_t consumed = 0;
  while (done < frames) {
    if (outputAvailable_ == 0) ComputeBlock(inputCount, outputCount, transport);

    if (inputCount > 0 && consumed < frames) {
      const uint64_t room = blockSize_ > inputFill_ ? blockSize_ - inputFill_ : 0;
      const uint64_t count = std::min(room, frames - consumed);
      for (uint64_t channel = 0; channel < inputCount; ++channel)
        std::copy_n(hostInputCopies_[channel].data() + consumed, count,
                    inputFifos_[channel].data() + inputFill_);
      inputFill_ += count;
      consumed += count;
    }

    const uint64_t count = std::min(frames - done, outputAvailable_);
    CopyOutput(outputs, outputOffset + done, count, outputCount);
    done += count;
  }
}

void Synth::ComputeBlock(uint64_t inputCount, uint64_t outputCount,
                         const TransportInfo* transport) {
  SynthState* graph = runningDocument_ != nullptr ? &runningDocument_->GetSynthState() : nullptr;
  bool accepted = false;
  if (graph != nullptr) {
    if (inputCount > 0) {
      const float* inputFifos[kMaxChannels] = {inputFifos_[0].data(), inputFifos_[1].data()};
      for (AudioInputModule* module : graph->GetAudioInputModules())
        module->SetHostInputs(inputFifos, inputCount);
    }
    // The sinks keep the buffers they accepted: they are asked again only
    // when they or the output count changed.
    if (graph->GetSinksVersion() != offeredSinksVersion_ || outputCount != offeredOutputCount_) {
      float* outputFifos[kMaxChannels] = {outputFifos_[0].data(), outputFifos_[1].data()};
      sinksAccepted_ = false;
      for (Module* sink : graph->GetSinks()) {
        if (sink->GetDSP()->SpecialRequest("io.setOutputBuffers", static_cast<double>(outputCount),
                                           outputFifos) != 0)
          sinksAccepted_ = true;
      }
      offeredSinksVersion_ = graph->GetSinksVersion();
      offeredOutputCount_ = outputCount;
    }
    accepted = sinksAccepted_;
  }

  if (accepted) {
    CopyPendingMidiToGraph();
    WriteTransport(transport);
    graph->EvaluateBlock();
  } else {
    for (uint64_t channel = 0; channel < outputCount; ++channel)
      std::fill_n(outputFifos_[channel].begin(), blockSize_, 0.0f);
  }

  // Events due in this block are gone, handed over or not.
  pendingMidi_.RemoveConsumed(static_cast<uint32_t>(blockSize_),
                              std::numeric_limits<uint32_t>::max());
  inputFill_ = 0;
  outputAvailable_ = blockSize_;
  outputReadPosition_ = 0;
}

void Synth::CopyPendingMidiToGraph() {
  nd4::OutputMidi& stream = runningDocument_->GetSynthState().hostMidi;
  stream.count = 0;
  for (uint64_t i = 0; i < pendingMidi_.Count() && stream.count < nd4::kMaxMidi; ++i) {
    const MidiEvent& event = pendingMidi_.At(i);
    if (event.frame >= blockSize_) break;
    stream.Append(event.status, event.data1, event.data2, std::bit_cast<int32_t>(event.value));
  }
}

void Synth::WriteTransport(const TransportInfo* transport) {
  if (transport == nullptr) {
    rememberedPlaying_ = false;
    rememberedPosition_ = -1.0;
    return;
  }
  TransportBlock& block = runningDocument_->GetSynthState().transport;
  const bool playing = transport->playing;
  // Playback starts without a known position, or at or before the
  // position where it was last seen.
  const bool jump = !rememberedPlaying_ && playing &&
                    (rememberedPosition_ < 0.0 || !(rememberedPosition_ < transport->position));
  if (playing != block.playing) {
    block.playing = playing;
    block.started = playing;
    block.stopped = !playing;
  } else {
    block.started = false;
    block.stopped = false;
  }
  block.jump = jump;
  block.tempo = transport->tempo;
  rememberedPlaying_ = playing;
  rememberedPosition_ = transport->position;
}

bool Synth::SetRunningDocument(Document* document, bool owned) {
  ReleaseRunningDocument();
  if (document == nullptr) {
    ownsDocument_ = owned;
    return true;
  }

  SynthState& graph = document->GetSynthState();
  if (graph.sampleRate != sampleRate_) {
    std::fprintf(stderr, "Setting synth with bad sampling rate (got %f, expected %f)\n",
                 static_cast<double>(graph.sampleRate), static_cast<double>(sampleRate_));
    return false;
  }
  if (graph.blockSize != blockSize_) {
    std::fprintf(stderr,
                 "Setting synth with bad buffer length (got %" PRIu64 ", expected %" PRIu64 ")\n",
                 graph.blockSize, blockSize_);
    return false;
  }

  document->SetParameterController(parameterController_.get());
  // The scripts' MIDI settings hold for every patch, not only the one that
  // ran when they were set.
  document->SetGlobalMidiSettings(globalMidiSettings_);
  runningDocument_ = document;

  // The host sees the new patch's values: each linked value goes into the
  // host's parameter storage whatever it held. The patch wins over host
  // automation written before this point; automation written after it moves
  // the new patch with the next slice.
  AutomationHandler& automation = document->GetAutomationHandler();
  for (int index = 0; index < GetHostParameterCount(); ++index) {
    const auto parameter = static_cast<uint64_t>(index);
    if (!automation.HasLink(parameter)) continue;
    const float value = automation.GetNormalizedValue(parameter);
    parameterValues_[parameter].store(value, std::memory_order_relaxed);
    if (parameterController_ != nullptr) parameterController_->SetParameter(parameter, value);
  }

  graph.MarkRunning();
  document->GetRackLayout().SetRackClickedCallback([this](uint64_t rack) {
    if (scriptCallback_) scriptCallback_(rack);
  });
  document->GetRackLayout().SetParameterMenuCallback([this](uint64_t parameter) {
    if (parameterMenuCallback_) parameterMenuCallback_(parameter);
  });
  ownsDocument_ = owned;
  return true;
}

void Synth::ShowInRackContainer(Document& document,
                                const RackContainer::ViewPosition* viewPosition) {
  if (!MayTouchViews()) {
    viewsStale_ = true;
    return;
  }
  document.GetView().SetCableOpacity(cableOpacity_);
  if (rackContainer_ == nullptr) return;
  rackContainer_->ShowRackView(document);
  if (viewPosition != nullptr && rackContainer_->IsViewport())
    rackContainer_->SetViewPosition(*viewPosition);
}

bool Synth::LoadState(const std::string* patchText, std::string* errorText) {
  if (patchText == nullptr) return false;
  std::unique_ptr<Document> document;
  try {
    document = std::make_unique<Document>(static_cast<double>(sampleRate_), *patchText, this,
                                          EngineProductVersion(), MakeDocumentView());
  } catch (const std::bad_alloc&) {
    // Whatever the new document had built is gone again; the running patch
    // stays, as for every refused load.
    std::fprintf(stderr, "Quorvane::Synth::LoadState: not enough memory to load the patch\n");
    if (errorText != nullptr) errorText->append(kOutOfMemoryText);
    return false;
  }
  const bool hasErrors = document->HasLoadErrors();
  if (errorText != nullptr && (hasErrors || document->HasLoadWarnings())) {
    const auto& messages = document->GetLoadMessages();
    errorText->append(messages.empty() ? std::string("Unknown error") : messages.front().text);
  }
  if (hasErrors) return false;

  Document* installed = document.release();
  if (!SetRunningDocument(installed, true)) {
    delete installed;
    return false;
  }
  ShowInRackContainer(*installed, nullptr);
  return true;
}

zyq::LlonSnapshot Synth::CaptureSnapshot() {
  if (runningDocument_ == nullptr) return {};
  return runningDocument_->GetPatchSnapshot();
}

void Synth::RestoreSnapshot(const zyq::LlonSnapshot& snapshot) {
  if (snapshot == nullptr) return;
  RackContainer::ViewPosition viewPosition;
  if (runningDocument_ != nullptr && rackContainer_ != nullptr && MayTouchViews() &&
      rackContainer_->IsViewport())
    viewPosition = rackContainer_->GetViewPosition();

  std::unique_ptr<Document> document;
  try {
    document = Document::CreateFromSnapshot(static_cast<double>(sampleRate_), snapshot, this,
                                            EngineProductVersion(), MakeDocumentView());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "Quorvane::Synth::RestoreSnapshot: not enough memory to restore the patch\n");
    return;
  }
  if (document == nullptr || document->HasLoadErrors()) return;

  Document* installed = document.release();
  if (!SetRunningDocument(installed, true)) {
    delete installed;
    return;
  }
  ShowInRackContainer(*installed, &viewPosition);
}

void Synth::SetParameterController(ZyqParameterControllerInterface* controller) {
  std::unique_ptr<ZyqParameterControllerInterface> own;
  if (controller != nullptr) {
    if (const auto* factory = dynamic_cast<const GuiSideControllerFactory*>(controller))
      own = factory->MakeGuiSideController();
    else
      std::fprintf(
          stderr,
          "Quorvane::Synth::SetParameterController only supports multiParameterController. "
          "Automation will be disabled.\n");
  }
  // The document lets go of the previous controller before it is deleted.
  if (runningDocument_ != nullptr) runningDocument_->SetParameterController(own.get());
  parameterController_ = std::move(own);
}

void Synth::LoadGlobalMidiSettings(const GlobalMidiSettingsTable& table) {
  GlobalMidiSettings settings;
  if (table.mpeEnabled.value_or(false)) {
    settings.pitchBendRange = 4.0f;  // 48 semitones
    settings.highResolutionCC = 0;
    settings.mpe = 1;
    settings.mod1 = 128;  // channel pressure
    settings.mod2 = 74;
  } else {
    settings.pitchBendRange = static_cast<float>(table.pitchBendRange.value_or(1.0 / 6.0));
    settings.mod1 = SettingsByte(table.mod1.value_or(1.0));
    settings.mod2 = SettingsByte(table.mod2.value_or(128.0));
    settings.highResolutionCC = table.supportsHighResCC.value_or(false) ? 1 : 0;
    settings.mpe = 0;
  }
  globalMidiSettings_ = settings;
  if (runningDocument_ != nullptr) runningDocument_->SetGlobalMidiSettings(settings);
}

void Synth::DoIdleWork() {
  QuorvaneModules::PopulateGrownDelayRings();
}

int64_t Synth::DoSpecialRequest(int32_t code, void* data, void* result) {
  return SpecialRequest(code, data, result);
}

void Synth::SetScriptApiHandler(ScriptApiHandler handler) {
  scriptApiHandler.store(handler);
}

Synth::ScriptApiHandler Synth::GetScriptApiHandler() {
  return scriptApiHandler.load();
}

int64_t Synth::SpecialRequest(int32_t code, void* data, void* result) {
  switch (code) {
    case kRequestInstallScript: {
      const ScriptApiHandler handler = scriptApiHandler.load();
      if (data == nullptr || handler == nullptr) return 0;
      return handler(*this, data);
    }
    case kRequestSetParameterController:
      SetParameterController(static_cast<ZyqParameterControllerInterface*>(data));
      return 1;
    case kRequestSetEditLock:
      SetEditLock(static_cast<OSLockHandle>(data));
      return 1;
    case kRequestToggleModuleBrowser:
      if (runningDocument_ == nullptr || !MayTouchViews()) return 1;
      if (runningDocument_->IsModulePanelVisible())
        runningDocument_->HideModulePanel();
      else
        runningDocument_->ShowModulePanel();
      return 1;
    case kRequestGetPatchText:
      if (result == nullptr || runningDocument_ == nullptr) return 0;
      *static_cast<std::string*>(result) = runningDocument_->Serialize();
      return 1;
    case kRequestLoadPatchText:
      return LoadState(static_cast<const std::string*>(data), static_cast<std::string*>(result))
                 ? 1
                 : 0;
    case kRequestRebuildView:
      viewsWanted_ = true;
      return RebuildViews() ? 1 : 0;
    case kRequestCatchUpViews:
      return (viewsWanted_ ? RebuildViews() : DropViews()) ? 1 : 0;
    case kRequestDropViews:
      viewsWanted_ = false;
      return DropViews() ? 1 : 0;
    case kRequestSetCableOpacity: {
      if (result == nullptr) return 1;
      const int64_t value = *static_cast<const int64_t*>(result);
      cableOpacity_ = value >= 0 && value <= 254 ? static_cast<float>(value) / 256.0f : 1.0f;
      if (runningDocument_ == nullptr) return 1;
      if (MayTouchViews())
        runningDocument_->GetView().SetCableOpacity(cableOpacity_);
      else
        viewsStale_ = true;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace Quorvane
