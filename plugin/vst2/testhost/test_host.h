// A VST2 host for the test suite: loads a plug-in library with dlopen, calls
// its VSTPluginMain with a host callback and drives it through the ABI only.
// It records every request the plug-in sends and answers them from settings
// that a test can change: version, vendor and product strings, process
// level, canDo answers and a transport that advances with the rendered audio.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/vst2/vst2_abi.h"

namespace Vst2 {

class TestHost {
 public:
  // One request that the plug-in sent to the host.
  struct Request {
    std::int32_t opcode;
    std::int32_t index;
    VstIntPtr value;
    float opt;
    std::string text;                 // canDo texts
    std::vector<std::uint8_t> bytes;  // the record of vendor-specific requests (value bytes)
  };

  // A text the plug-in wrote into a host buffer.
  struct Text {
    VstIntPtr answer = 0;
    std::string text;
    std::size_t bytesWritten = 0;  // how far the plug-in wrote into the buffer
  };

  // A pin record as the plug-in filled it.
  struct Pin {
    VstIntPtr answer = 0;
    std::string label;
    std::int32_t flags = 0;
  };

  // A MIDI message at an absolute frame of the rendered timeline. type is
  // the record's event type, written as the plain integer; a test may send
  // one that is no VST2 event type, as a buggy host does.
  struct Midi {
    std::int64_t frame;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::int32_t type = kVstMidiType;
  };

  TestHost();
  // Closes the plug-in when it is open. The library stays loaded.
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Loads the library and creates the plug-in through VSTPluginMain (or, when
  // the library lacks it, the entry under the name main). False with a
  // reason in error when the library, its entry or the plug-in is missing.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Creates the plug-in through an entry point linked into the test program
  // (an in-process plug-in); the same checks as Load.
  bool UseEntry(AEffect* (*entry)(audioMasterCallback), std::string* error = nullptr);
  // Creates another plug-in from the loaded library's entry.
  bool Create(std::string* error = nullptr);
  // Closes the plug-in when it is open and lets go of the library Load
  // loaded (dlclose): the system unloads it once no other host holds it.
  void Unload();
  AEffect* effect() const { return effect_; }
  void* entry() const { return entry_; }

  // --- Host answers (set them before the calls that ask).
  VstIntPtr versionAnswer = kVstVersion;
  std::optional<std::string> vendorString = std::string("Kestrune Test Rig");
  std::optional<std::string> productString = std::string("Quorvane VST2 Test Host");
  std::int32_t processLevel = 2;  // realtime
  bool answerTime = true;
  std::int32_t timeFlags = kVstTempoValid | kVstPpqPosValid;
  bool playing = true;
  double tempo = 120.0;
  std::map<std::string, VstIntPtr> canDoAnswers;
  VstIntPtr sizeWindowAnswer = 1;
  // Called on the plug-in's thread whenever it asks for the time.
  std::function<void()> onGetTime;

  // --- Requests the plug-in sent, in order (copied under a lock).
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsOf(std::int32_t opcode) const;
  void ClearRequests();

  // --- The plug-in's side, through the ABI.
  VstIntPtr Dispatch(std::int32_t opcode, std::int32_t index = 0, VstIntPtr value = 0,
                     void* ptr = nullptr, float opt = 0.0f);
  Text GetText(std::int32_t opcode, std::int32_t index = 0);
  Pin GetPin(bool output, std::int32_t index);
  VstIntPtr CanDo(const std::string& text);
  void SetSampleRate(float rate);
  void SetBlockSize(std::int32_t frames);
  void Resume();
  void Suspend();
  void SetParameter(std::int32_t index, float value);
  float GetParameter(std::int32_t index);
  // effGetChunk; an empty result when the plug-in answers 0.
  std::vector<std::uint8_t> GetChunk(bool preset = false);
  VstIntPtr SetChunk(const std::vector<std::uint8_t>& bytes, bool preset = false);
  // effProcessEvents with MIDI records of the given delta frames and bytes.
  VstIntPtr SendMidi(const std::vector<Midi>& events);
  // Closes the plug-in (effClose); its record is invalid afterwards.
  VstIntPtr Close();

  // --- Rendering. Queued MIDI is sent with effProcessEvents before the
  // buffer that holds its frame, re-timed to that buffer.
  void QueueMidi(std::int64_t frame, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // Renders one processReplacing call per block size and appends the output
  // channels to the rendered audio. The transport advances with each block.
  void Render(const std::vector<std::int32_t>& blockSizes);
  const std::vector<std::vector<float>>& Output() const { return output_; }
  std::int64_t RenderedFrames() const { return renderedFrames_; }
  // The transport position (samples) of the next block; settable.
  double samplePosition = 0.0;

 private:
  static VstIntPtr Callback(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                            float opt);
  VstIntPtr Answer(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr, float opt);

  void* library_ = nullptr;
  void* entry_ = nullptr;
  AEffect* effect_ = nullptr;
  float sampleRate_ = 44100.0f;
  std::int32_t blockSize_ = 512;
  VstTimeInfo time_{};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<Midi> queued_;
  std::vector<std::vector<float>> output_;
  std::int64_t renderedFrames_ = 0;
};

}  // namespace Vst2
