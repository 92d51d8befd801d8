#pragma once
// The engine facade that every host drives through ZyqDSPInterface. It owns
// the running patch document, renders host buffers of any length in fixed
// internal blocks (one block of latency), delays host MIDI by one block,
// writes the host transport into the graph, keeps the host parameters bound
// to module values, and is the undo manager of the patch: undo and redo
// replace the running document by one rebuilt from a snapshot.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/undo_redo_manager.h"
#include "engine/block_size.h"
#include "engine/facade/rack_container.h"
#include "engine/special_requests.h"
#include "engine/synth_records.h"
#include "engine/zyq_dsp_interface.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/services/parameter_controller_interface.h"
#include "plugin/services/transport_info.h"

namespace Quorvane {

class Document;
class DocumentView;

// The scripts' global MIDI settings table as plain values; an empty field is
// a key the table does not hold.
struct GlobalMidiSettingsTable {
  std::optional<bool> mpeEnabled{};
  std::optional<double> pitchBendRange{};
  std::optional<double> mod1{};
  std::optional<double> mod2{};
  std::optional<bool> supportsHighResCC{};
};

class Synth final : public ZyqDSPInterface, public UndoRedoManager {
 public:
  static constexpr int kParameterCount = 40;
  static constexpr uint64_t kMaxChannels = 2;
  // Frames of host input copied at a time.
  static constexpr uint64_t kInputCopyFrames = 2048;
  // The special requests it answers (engine/special_requests.h), by the
  // names its callers use.
  static constexpr int32_t kRequestInstallScript = ::kRequestInstallScript;
  static constexpr int32_t kRequestSetParameterController = ::kRequestSetParameterController;
  static constexpr int32_t kRequestToggleModuleBrowser = ::kRequestToggleModuleBrowser;
  static constexpr int32_t kRequestGetPatchText = ::kRequestGetPatchText;
  static constexpr int32_t kRequestLoadPatchText = ::kRequestLoadPatchText;
  static constexpr int32_t kRequestSetCableOpacity = ::kRequestSetCableOpacity;
  static constexpr int32_t kRequestRebuildView = ::kRequestRebuildView;
  static constexpr int32_t kRequestCatchUpViews = ::kRequestCatchUpViews;
  static constexpr int32_t kRequestDropViews = ::kRequestDropViews;
  static constexpr int32_t kRequestSetEditLock = ::kRequestSetEditLock;

  using ScriptCallback = std::function<void(uint64_t rackIndex)>;
  // Answers kRequestInstallScript for an engine: value is the script
  // runtime's state.
  // The engine knows no scripts; the scripting side installs the handler,
  // which must not throw.
  using ScriptApiHandler = int64_t (*)(Synth& synth, void* scriptState);

  Synth();
  // Releases the running document as Close does (hosts call Close first).
  ~Synth() override;

  // ZyqDSPInterface. Init and SetSampleRate refuse a rate outside the
  // supported range (IsSupportedSampleRate): the engine keeps its rate and
  // prints why. Init answers false only when the default patch cannot get
  // its memory.
  bool Init(float sampleRate) override;
  void Close() override;
  int GetParameterCount() override { return kParameterCount; }
  int GetHostParameterCount() override { return kParameterCount; }
  float GetParameter(uint64_t index) override;
  void SetParameter(uint64_t index, float value) override;
  int GetOutputFloatCount() override { return 0; }
  float GetOutputFloat(uint64_t /*index*/) override { return 0.0f; }
  void SetSampleRate(float sampleRate) override;
  bool Process(MidiEventList* midi, void* reserved, float* const* inputs, float* const* outputs,
               uint64_t frames, uint64_t inputCount, uint64_t outputCount,
               const TransportInfo* transport) override;
  int64_t DoSpecialRequest(int32_t code, void* data, void* result) override;
  void DoIdleWork() override;

  // UndoRedoManager: both lead to the snapshot operations below.
  zyq::LlonSnapshot TakeSnapshot() override { return CaptureSnapshot(); }
  void RestoreSnapshot(const zyq::LlonSnapshot& snapshot) override;

  // The running document's patch snapshot; empty without a document.
  virtual zyq::LlonSnapshot CaptureSnapshot();

  // The requests of engine/special_requests.h, as that header describes
  // them (the view kRequestRebuildView makes is the rack editor's once the
  // GUI toolkit runs). Unknown codes answer 0.
  int64_t SpecialRequest(int32_t code, void* data, void* result);

  // Installs the process-wide handler of kRequestInstallScript (null
  // removes it).
  static void SetScriptApiHandler(ScriptApiHandler handler);
  static ScriptApiHandler GetScriptApiHandler();

  // Installs a document (or none). Refuses, with no document running
  // afterwards, a document of another sample rate or block size.
  bool SetRunningDocument(Document* document, bool owned);
  // Builds a document from patch text and installs it; false, keeping the
  // running patch, when the text has load errors or the new patch cannot get
  // its memory. The first load message (an error or a warning) is appended
  // to errorText.
  bool LoadState(const std::string* patchText, std::string* errorText);
  // Accepts a controller that can give the engine its own GUI-side one
  // (GuiSideControllerFactory); any other kind leaves the engine without.
  void SetParameterController(ZyqParameterControllerInterface* controller);
  void LoadGlobalMidiSettings(const GlobalMidiSettingsTable& table);

  // The rack editor's container for the running document's racks (none
  // without a GUI); not owned.
  void SetRackContainer(RackContainer* container) {
    if (container != ownedRackContainer_.get()) ownedRackContainer_.reset();
    rackContainer_ = container;
  }
  // The same for a container the engine keeps until the next one.
  void AdoptRackContainer(std::unique_ptr<RackContainer> container) {
    rackContainer_ = container.get();
    ownedRackContainer_ = std::move(container);
  }
  // Makes the view of every document the engine builds once views are
  // wanted (the first kRequestRebuildView: a plug-in's editor opening); the
  // rack editor installs one. Until then, and without a factory, documents
  // get a headless view.
  using DocumentViewFactory = std::function<std::unique_ptr<DocumentView>()>;
  void SetDocumentViewFactory(DocumentViewFactory factory) { viewFactory_ = std::move(factory); }
  // Whether the calling thread may build, change or destroy views now (the
  // rack editor's: it runs the GUI toolkit's loop or holds it). Elsewhere a
  // new document runs with a headless view, a replaced one that has a view
  // waits, and the next kRequestRebuildView on such a thread gives the
  // running document its view, shows it and destroys the waiting ones.
  // Without a check every thread may.
  using ViewThreadCheck = std::function<bool()>;
  void SetViewThreadCheck(ViewThreadCheck check) { viewThreadCheck_ = std::move(check); }
  // Called with a rack index when the user asks for the module browser on it.
  void SetScriptCallback(ScriptCallback callback) { scriptCallback_ = std::move(callback); }
  // Called with a host parameter's index when the user asks for the menu of
  // a knob linked to it.
  void SetParameterMenuCallback(ScriptCallback callback) {
    parameterMenuCallback_ = std::move(callback);
  }

  Document* GetRunningDocument() const { return runningDocument_; }
  ZyqParameterControllerInterface* GetParameterController() const {
    return parameterController_.get();
  }
  const GlobalMidiSettings& GetGlobalMidiSettings() const { return globalMidiSettings_; }
  float GetCableOpacity() const { return cableOpacity_; }
  float GetSampleRate() const { return sampleRate_; }
  uint64_t GetBlockSize() const { return blockSize_; }

 private:
  using Fifo = std::array<float, kMaxBlockSize>;

  void ReleaseRunningDocument();
  // The view for a new document: the installed factory's once views are
  // wanted and this thread may make one, or null (headless).
  std::unique_ptr<DocumentView> MakeDocumentView();
  bool MayTouchViews() const { return !viewThreadCheck_ || viewThreadCheck_(); }
  // kRequestRebuildView: on a thread that may touch views, the running
  // document gets its view (true when it got a new one) and shows in the
  // container, and replaced documents that kept a view are destroyed.
  bool RebuildViews();
  // kRequestDropViews, once views are no longer wanted: on a thread that may
  // touch views, the running document goes headless and replaced documents
  // that kept a view are destroyed (true when panels went).
  bool DropViews();
  // True for a rate the engine supports; otherwise prints why caller keeps
  // the engine's rate.
  bool AcceptSampleRate(float sampleRate, const char* caller) const;
  // Gives a document the engine installed the cable opacity and shows its racks
  // in the container, a viewport at viewPosition when one is given.
  void ShowInRackContainer(Document& document, const RackContainer::ViewPosition* viewPosition);
  // Inserts the host's events into the pending list, one block later.
  void QueueHostMidi(const MidiEventList& midi, uint64_t frames);
  // The first block of a restart: silent input as latency.
  void RestartInputFifos();
  // Renders a host call: copies the inputs (the host's buffers may be its
  // outputs too) and renders them in pieces that fit the copies.
  void RenderCall(const float* const* inputs, float* const* outputs, uint64_t frames,
                  uint64_t inputCount, uint64_t outputCount, const TransportInfo* transport);
  // Silence on the outputs from firstChannel on.
  void SilenceOutputs(float* const* outputs, uint64_t firstChannel, uint64_t outputCount,
                      uint64_t frames);
  // Renders frames of one host call whose inputs are already in the copies.
  void RenderFrames(float* const* outputs, uint64_t outputOffset, uint64_t frames,
                    uint64_t inputCount, uint64_t outputCount, const TransportInfo* transport);
  // count frames of the output FIFOs from the read position to each output at
  // offset; the read position moves on.
  void CopyOutput(float* const* outputs, uint64_t offset, uint64_t count, uint64_t outputCount);
  // One internal block into the output FIFOs.
  void ComputeBlock(uint64_t inputCount, uint64_t outputCount, const TransportInfo* transport);
  // Before an evaluated block: the host transport into the graph's block.
  void WriteTransport(const TransportInfo* transport);
  // Before an evaluated block: up to kMaxMidi pending events due in it.
  void CopyPendingMidiToGraph();

  std::array<std::atomic<float>, kParameterCount> parameterValues_{};
  float sampleRate_ = 44100.0f;
  uint64_t blockSize_ = BlockSizeForSampleRate(44100.0);
  std::array<Fifo, kMaxChannels> inputFifos_{};
  uint64_t inputFill_ = kMaxBlockSize + 1;  // above kMaxBlockSize: restart
  std::array<Fifo, kMaxChannels> outputFifos_{};
  uint64_t outputAvailable_ = 0;
  uint64_t outputReadPosition_ = 0;
  // What the sinks were last offered (sinks version 0: nothing yet).
  uint64_t offeredSinksVersion_ = 0;
  uint64_t offeredOutputCount_ = 0;
  bool sinksAccepted_ = false;
  MidiEventList pendingMidi_{MidiEventList::kInlineCapacity};
  float cableOpacity_ = 1.0f;
  Document* runningDocument_ = nullptr;
  bool ownsDocument_ = true;
  double rememberedPosition_ = -1.0;
  bool rememberedPlaying_ = false;
  std::unique_ptr<ZyqParameterControllerInterface> parameterController_;
  RackContainer* rackContainer_ = nullptr;
  std::unique_ptr<RackContainer> ownedRackContainer_;
  DocumentViewFactory viewFactory_;
  ViewThreadCheck viewThreadCheck_;
  bool viewsWanted_ = false;
  // Where the rack container's viewport stood when the views were dropped:
  // the next rebuild shows the racks there again.
  std::optional<RackContainer::ViewPosition> droppedViewPosition_;
  // Something of the views waits for a thread that may touch them: the
  // container's view or the cable opacity.
  bool viewsStale_ = false;
  // Replaced documents with a view, released where views may not be
  // touched: destroyed by the next RebuildViews (or Close).
  std::vector<std::unique_ptr<Document>> retiredDocuments_;
  ScriptCallback scriptCallback_;
  ScriptCallback parameterMenuCallback_;
  GlobalMidiSettings globalMidiSettings_;
  std::array<std::array<float, kInputCopyFrames>, kMaxChannels> hostInputCopies_{};
};

}  // namespace Quorvane
