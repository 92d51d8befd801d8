// GenericVSTPlugin: the VST2 plug-in every host talks to, directly or through
// the wrappers and the standalone program. It owns one instance's parts (the
// parameter storage, the GUI-synth message channel, the MIDI event list, the
// engine made by the product definition, the synth controller with its Lua
// state) and turns VST2 calls into calls on the controller and the storage:
// audio in slices of at most 512 frames, MIDI, parameters, the state chunk,
// the host extensions (canDo, vendor-specific requests, NKS) and the script
// table host.
//
// Threads: the host UI thread builds, destroys, opens, suspends, resumes and
// asks for names, pins, chunks and extensions; the host audio thread calls
// processEvents and processReplacing one after the other; setParameter and
// getParameter may come from either. The audio thread never takes the Lua
// lock here; the synth controller decides what may run.
#pragma once

#include <lua.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/gui_message_channel.h"
#include "plugin/gui_root/juce_message_thread_gate.h"
#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_storage.h"
#include "plugin/script/synth_controller.h"
#include "plugin/services/midi_event_list.h"
#include "plugin/vst2/plugin_base.h"
#include "plugin/vst2/shell/product_definition.h"
#include "plugin/vst_host_callback.h"

class ZyqDSPInterface;

namespace quorvane {
class ToolkitHold;
}

// The process-wide UI scale (1.0 at start): scales the editor rectangle and
// window resizing.
float GetGlobalUIScale();
void SetGlobalUIScale(float scale);
// Once per process, outside the own standalone program: a screen scale
// above 1.1 becomes the global UI scale and the GUI toolkit's scale.
void ApplyScreenScaleOnce();

class GenericVSTPlugin final : public Vst2::PluginBase, public VstHostCallbackInterface {
 public:
  static constexpr std::int32_t kMaxSliceFrames = 512;
  static constexpr std::size_t kMaxChannels = 16;
  static constexpr std::uint64_t kMidiCapacity = 1024;
  // audioMasterGetTime filter: tempo, position and the playing bit.
  static constexpr std::int32_t kTimeFilter = 0x602;
  // The request of vendor-specific call 0x69999 and its bus lists.
  static constexpr std::int32_t kIoConfigRequest = 0x69999;
  static constexpr float kIoConfigInputs = 0.898778f;
  static constexpr float kIoConfigOutputs = 0.898008f;
  static constexpr std::int32_t kShortProductNameRequest = 0x6000;
  static constexpr std::int32_t kLongParameterNameRequest = 0x6010;
  static constexpr std::size_t kShortProductNameSize = 16;
  // NKS host requests.
  static constexpr std::int32_t kNksNoteColour = 0x4B490014;
  static constexpr std::int32_t kNksNoteKind = 0x4B49001B;
  static constexpr std::int32_t kNksNoteName = 0x4B490015;
  static constexpr std::int32_t kNksNotePressed = 0x4B490013;
  static constexpr std::size_t kNksMaxNoteName = 128;
  static constexpr int kNksTimerMilliseconds = 500;
  // Answer of canDo "hasCockosViewAsConfig".
  static constexpr VstIntPtr kViewAsConfigAnswer = 0xBEEF0000;

  // Builds every part (see the constructor's steps); throws when a part
  // cannot be made, unwinding those already made.
  explicit GenericVSTPlugin(audioMasterCallback host);
  ~GenericVSTPlugin() override;
  // Deletes the plug-in at once, or, when a call into its Lua state is still
  // running further down this thread's stack (a host whose own events run on
  // the toolkit's loop closed it while the GUI script waits in a blocking
  // dialog), ends that dialog and deletes the plug-in once the call has
  // returned, so the state never closes under it (and, like every deletion,
  // once the host's calls into it on this thread have returned).
  void release() override;
  // The deletion once no host call is left in the plug-in. A plug-in whose
  // editor opened has GUI parts (the editor, its timers, the panels, the
  // toolkit's hold) that end only on the toolkit's thread: closed on another
  // thread, it waits there for the toolkit's thread (the next editor call of
  // any instance) unless no other instance is left, which ends every waiting
  // one on the closing thread (nothing else can reach the toolkit then).
  void destroy() override;
  // effClose: stops what runs on its own (the NKS timer, the engine, the
  // idle thread) and tells the script, wherever the rest ends.
  void close() override;
  // On the toolkit's thread (an editor call of any instance): ends the
  // plug-ins closed elsewhere that wait for it.
  static void EndWaitingInstances();

  // --- VST2 operations.
  void open() override;
  void suspend() override;
  void resume() override;
  void processReplacing(float** inputs, float** outputs, std::int32_t frames) override;
  void setParameter(std::int32_t index, float value) override;
  float getParameter(std::int32_t index) override;
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;
  void getParameterLabel(std::int32_t index, char* label) override;
  void getParameterDisplay(std::int32_t index, char* text) override;
  void getParameterName(std::int32_t index, char* text) override;
  std::int32_t getChunk(void** data, bool isPreset) override;
  std::int32_t setChunk(void* data, std::int32_t byteSize, bool isPreset) override;
  bool canParameterBeAutomated(std::int32_t index) override;
  bool getParameterProperties(std::int32_t index, void* properties) override;
  bool getInputProperties(std::int32_t index, VstPinProperties* properties) override;
  bool getOutputProperties(std::int32_t index, VstPinProperties* properties) override;
  std::int32_t getNumMidiInputChannels() override { return 1; }
  std::int32_t processEvents(VstEvents* events) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  std::int32_t getVendorVersion() override;
  VstIntPtr vendorSpecific(std::int32_t index, VstIntPtr value, void* ptr, float opt) override;
  VstIntPtr canDo(const char* text) override;

  // --- VstHostCallbackInterface, for the parameter storage.
  bool HasHostCallback() const override { return hostCallback_ != nullptr; }
  intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // --- Script table host.
  bool IsNksEnabled() const { return nksEnabled_; }
  // Adds one pending main-thread callback when NKS is enabled.
  void RequestNksMainThreadCallback();
  // Sends one NKS request with a record of bytes.
  void SendNksRecord(std::int32_t index, const void* record, std::size_t size);
  // host.resizeWindow with canonical pixels; true when accepted.
  bool resizeWindow(std::int32_t width, std::int32_t height);

  // --- Read by the editor and tests.
  ZyqSynthController* Controller() const { return controller_.get(); }
  // At each open of the editor, on the thread that opens it: starts the GUI
  // toolkit for this plug-in's lifetime (at the first), makes this thread
  // the toolkit's message thread and gives the running patch the racks the
  // editor shows, without touching what it plays; from then on the plug-in's
  // documents get racks. The idle thread may be loading a state meanwhile:
  // it builds panels only once the start is complete
  // (quorvane::ToolkitRunning), never while the toolkit's objects are being
  // made on this thread, and only while it holds this thread.
  void StartToolkitForEditor();
  // At each close of the editor, on the toolkit's thread: a closed editor
  // needs no panels, so they go now and come back at the next open. Until
  // then the plug-in runs as one whose editor never opened: its loads build
  // no panels and never hold the toolkit's thread (its heartbeat stops),
  // and its close finds none.
  void EditorClosed();
  ZyqDSPInterface* Engine() const { return engine_.get(); }
  MultiParameterStorageVST& Storage() { return storage_; }
  GUIMessageChannel& Channel() { return channel_; }
  // Stores nothing: registers the script table host in a state (the
  // controller's at construction, the GUI's when the editor opens).
  void RegisterHostTable(lua_State* L);
  const std::string& HostVendor() const { return hostVendor_; }
  const std::string& HostProduct() const { return hostProduct_; }
  // The editor's canonical size and scale, as the scripts gave them.
  std::int32_t EditorWidth() const { return editorWidth_; }
  std::int32_t EditorHeight() const { return editorHeight_; }
  float EditorScale() const { return editorScale_; }

  // The prologue text of a host product string (null: the host gave none).
  static std::string MakePrologue(const std::string* hostProduct);

 private:
  struct EngineDeleter {
    void operator()(ZyqDSPInterface* engine) const;
  };

  // Ends the plug-ins that wait for the toolkit's thread, on it (or, not
  // onToolkitThread, as the last ones' end, when no script call of theirs
  // can be running anywhere); lock holds the ends' mutex, and holds it again
  // after.
  static void EndWaitingFrom(std::unique_lock<std::mutex>& lock, bool onToolkitThread);
  // Ends every waiting plug-in on this thread, which took the last ends
  // over (TakeOverLastEnds).
  static void EndLastInstances(std::unique_lock<std::mutex>& lock);
  void AskEditorSize();
  bool FillPin(const std::vector<IoDescriptor>& buses, std::int32_t channelCount,
               std::int32_t index, VstPinProperties* properties);
  VstIntPtr AnswerIoConfig(VstIntPtr value, void* ptr, float opt, bool& answered);
  void StartNksTimer();
  void StopNksTimer();
  void NksTimerLoop();
  void NksTick();

  // Counts the plug-in among the process's instances from its first step to
  // its last (see destroy).
  class Registration {
   public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
  };
  Registration registration_;
  // The GUI toolkit runs from the editor's first open (StartToolkitForEditor)
  // until everything below has gone: a plug-in whose editor never opens
  // never pays for it.
  std::unique_ptr<quorvane::ToolkitHold> toolkit_;
  audioMasterCallback hostCallback_;
  // The last chunk handed to the host.
  std::vector<std::uint8_t> chunk_;
  MultiParameterStorageVST storage_;
  std::unique_ptr<ZyqMultiParameterController> synthParameters_;
  char programName_[Vst2::kMaxProgramNameLength + 1] = {};
  GUIMessageChannel channel_;
  std::unique_ptr<ZyqSimpleGUICommunicationForSynth> synthEndpoint_;
  std::unique_ptr<ZyqDSPInterface, EngineDeleter> engine_;
  std::unique_ptr<JuceMessageThreadGate> messageThreadGate_;
  std::unique_ptr<ZyqSynthController> controller_;
  MidiEventList midi_{kMidiCapacity};
  std::string hostVendor_ = "Unknown";
  std::string hostProduct_ = "Unknown";
  std::string prologue_;
  std::int32_t inputChannels_ = 0;
  std::int32_t outputChannels_ = 0;
  std::int32_t editorWidth_ = 200;
  std::int32_t editorHeight_ = 200;
  float editorScale_ = 1.0f;

  // NKS: set at open; the timer thread ticks every 500 ms and calls the
  // script under the controller's Lua lock when requests are pending.
  bool nksEnabled_ = false;
  std::atomic<std::int32_t> nksPending_{0};
  std::atomic<ZyqSynthController*> nksController_{nullptr};
  std::thread nksTimer_;
  std::mutex nksMutex_;
  std::condition_variable nksWake_;
  bool nksStop_ = false;
};

// The body of the exported VSTPluginMain: no plug-in when the host reports
// VST version 0 (or the plug-in cannot be built).
AEffect* GenericVSTPluginMain(audioMasterCallback host);
