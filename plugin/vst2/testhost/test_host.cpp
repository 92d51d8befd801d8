/*
 * Drives one VST2 plug-in through its C record and answers the requests it sends back. Load or
 * UseEntry sets the entry point, Create calls it and keeps the record, and later calls go through
 * Dispatch or the record's function pointers. Callback finds the TestHost behind a request, and
 * Answer logs it and replies from the public settings. Render joins both directions: it refreshes
 * the transport, sends the MIDI that is due, runs processReplacing and collects the output. The
 * mutex guards only the request log, so settings must not change while another thread is in a
 * plug-in call.
 */
#include "plugin/vst2/testhost/test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vst2 {

namespace {

using EntryPoint = AEffect* (*)(audioMasterCallback);

// The host whose plug-in is being built: the plug-in calls back before its
// record carries the host pointer.
thread_local TestHost* gConstructing = nullptr;

constexpr std::size_t kTextBufferSize = 512;
// GetText fills its buffer with this to see how far the plug-in wrote. Zero would not serve, since
// terminators and padding are zeros too.
constexpr unsigned char kUnwritten = 0x7F;
// Bytes of a host text the plug-in may read (public bound 64 plus terminator).
constexpr std::size_t kHostTextSize = 65;
// Longest vendor-specific record kept with a request.
constexpr VstIntPtr kMaxRecordedBytes = 4096;

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

TestHost::TestHost() = default;

TestHost::~TestHost() {
  if (effect_ != nullptr) Close();
}

bool TestHost::Load(const std::string& path, std::string* error) {
  // RTLD_NOW makes a missing symbol fail here, with a reason, instead of in the middle of a later
  // call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* reason = dlerror();
    SetError(error, std::string("dlopen: ") + (reason != nullptr ? reason : "failed"));
    return false;
  }
  entry_ = dlsym(library_, "VSTPluginMain");
  if (entry_ == nullptr) entry_ = dlsym(library_, "main");
  if (entry_ == nullptr) {
    SetError(error, "the library exports neither VSTPluginMain nor main");
    return false;
  }
  return Create(error);
}

void TestHost::Unload() {
  // Closing runs code inside the library, so it has to come before dlclose.
  if (effect_ != nullptr) Close();
  entry_ = nullptr;
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
}

bool TestHost::UseEntry(AEffect* (*entry)(audioMasterCallback), std::string* error) {
  entry_ = reinterpret_cast<void*>(entry);
  return Create(error);
}

bool TestHost::Create(std::string* error) {
  if (entry_ == nullptr) {
    SetError(error, "no library loaded");
    return false;
  }
  if (effect_ != nullptr) Close();
  // Requests made inside the entry point cannot be matched by record yet, so Callback falls back
  // on this pointer. Being thread-local, it keeps hosts created on different threads apart; a
  // request from another thread during construction finds no host and gets 0.
  gConstructing = this;
  AEffect* effect = reinterpret_cast<EntryPoint>(entry_)(&TestHost::Callback);
  gConstructing = nullptr;
  if (effect == nullptr) {
    SetError(error, "the entry point made no plug-in");
    return false;
  }
  if (effect->magic != kEffectMagic) {
    SetError(error, "the plug-in record lacks the effect magic");
    return false;
  }
  // From here on Callback finds this host through the record, on whichever thread the plug-in
  // calls.
  effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
  effect_ = effect;
  return true;
}

VstIntPtr TestHost::Callback(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                             float opt) {
  TestHost* host = nullptr;
  if (effect != nullptr && effect->resvd1 != 0) {
    host = reinterpret_cast<TestHost*>(effect->resvd1);
  } else {
    host = gConstructing;
  }
  if (host == nullptr) return 0;
  return host->Answer(opcode, index, value, ptr, opt);
}

VstIntPtr TestHost::Answer(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                           float opt) {
  Request request{opcode, index, value, opt, {}, {}};
  if (opcode == audioMasterCanDo && ptr != nullptr) {
    request.text.assign(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 256));
  }
  if (opcode == Vst2::audioMasterVendorSpecific && ptr != nullptr && value > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(ptr);
    // For vendor-specific requests value is taken as the record's size in bytes, so the plug-in
    // must have that many readable, up to the cap.
    request.bytes.assign(bytes, bytes + std::min(value, kMaxRecordedBytes));
  }
  {
    // The lock ends before the reply is worked out, so onGetTime may call Requests or
    // ClearRequests without blocking on itself.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  switch (opcode) {
    case audioMasterVersion:
      return versionAnswer;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: {
      const auto& answer = opcode == audioMasterGetVendorString ? vendorString : productString;
      // An unset string plays a host that has none: the answer is 0 and the plug-in's buffer stays
      // untouched.
      if (!answer || ptr == nullptr) return 0;
      std::size_t length = std::min(answer->size(), kHostTextSize - 1);
      std::memcpy(ptr, answer->data(), length);
      static_cast<char*>(ptr)[length] = '\0';
      return 1;
    }
    case audioMasterGetVendorVersion:
      return 1;
    case audioMasterGetTime: {
      // Runs before answerTime is read, so the callback can still decide this very reply. Changing
      // tempo or timeFlags there shows only from the next block, because Render has already filled
      // time_.
      if (onGetTime) onGetTime();
      if (!answerTime) return 0;
      return reinterpret_cast<VstIntPtr>(&time_);
    }
    case audioMasterGetCurrentProcessLevel:
      return processLevel;
    case audioMasterGetSampleRate:
      // Rates that are not finite or not positive are answered with 0 instead of being cast to an
      // integer; fractions are cut off.
      return std::isfinite(sampleRate_) && sampleRate_ > 0.0f ? static_cast<VstIntPtr>(sampleRate_)
                                                              : 0;
    case audioMasterGetBlockSize:
      return blockSize_;
    case audioMasterWantMidi:
      return 1;
    case audioMasterCanDo: {
      auto found = canDoAnswers.find(request.text);
      return found == canDoAnswers.end() ? 0 : found->second;
    }
    case audioMasterSizeWindow:
      return sizeWindowAnswer;
    default:
      return 0;
  }
}

std::vector<TestHost::Request> TestHost::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<TestHost::Request> TestHost::RequestsOf(std::int32_t opcode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> found;
  for (const Request& r : requests_) {
    if (r.opcode == opcode) found.push_back(r);
  }
  return found;
}

void TestHost::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

VstIntPtr TestHost::Dispatch(std::int32_t opcode, std::int32_t index, VstIntPtr value, void* ptr,
                             float opt) {
  if (effect_ == nullptr) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

TestHost::Text TestHost::GetText(std::int32_t opcode, std::int32_t index) {
  unsigned char buffer[kTextBufferSize];
  std::memset(buffer, kUnwritten, sizeof buffer);
  Text result;
  result.answer = Dispatch(opcode, index, 0, buffer);
  // Scans from the end for the last changed byte. A plug-in that writes "Pad" and its terminator
  // gives 4; one that pads the name with zeros to 24 bytes gives 24, with the same text.
  for (std::size_t i = kTextBufferSize; i > 0; --i) {
    if (buffer[i - 1] != kUnwritten) {
      result.bytesWritten = i;
      break;
    }
  }
  const char* text = reinterpret_cast<const char*>(buffer);
  // Bounded by the written length, so a text without a terminator does not run on into the fill
  // bytes.
  result.text.assign(text, strnlen(text, result.bytesWritten));
  return result;
}

TestHost::Pin TestHost::GetPin(bool output, std::int32_t index) {
  alignas(VstPinProperties) unsigned char record[kPinPropertiesSize] = {};
  Pin pin;
  pin.answer = Dispatch(output ? effGetOutputProperties : effGetInputProperties, index, 0, record);
  const auto* properties = reinterpret_cast<const VstPinProperties*>(record);
  pin.label.assign(properties->label, strnlen(properties->label, sizeof properties->label));
  pin.flags = properties->flags;
  return pin;
}

VstIntPtr TestHost::CanDo(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  return Dispatch(effCanDo, 0, 0, copy.data());
}

void TestHost::SetSampleRate(float rate) {
  // Stored before the dispatch, so a plug-in that asks for the rate while handling the change gets
  // the new one. SetBlockSize keeps the same order.
  sampleRate_ = rate;
  Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void TestHost::SetBlockSize(std::int32_t frames) {
  blockSize_ = frames;
  Dispatch(effSetBlockSize, 0, frames);
}

void TestHost::Resume() {
  Dispatch(effMainsChanged, 0, 1);
}

void TestHost::Suspend() {
  Dispatch(effMainsChanged, 0, 0);
}

void TestHost::SetParameter(std::int32_t index, float value) {
  if (effect_ != nullptr) effect_->setParameter(effect_, index, value);
}

float TestHost::GetParameter(std::int32_t index) {
  return effect_ == nullptr ? 0.0f : effect_->getParameter(effect_, index);
}

std::vector<std::uint8_t> TestHost::GetChunk(bool preset) {
  void* data = nullptr;
  VstIntPtr size = Dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
  if (size <= 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Copied at once because the memory belongs to the plug-in, which may reuse or free it later.
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

VstIntPtr TestHost::SetChunk(const std::vector<std::uint8_t>& bytes, bool preset) {
  std::vector<std::uint8_t> copy = bytes;  // the plug-in reads the host's memory only
  return Dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(copy.size()),
                  copy.empty() ? nullptr : copy.data());
}

VstIntPtr TestHost::SendMidi(const std::vector<Midi>& events) {
  std::vector<VstMidiEvent> records(events.size());
  // VstEvents ends in an array of record pointers: room for the header and them.
  std::vector<VstIntPtr> block(2 + events.size() + 1, 0);
  auto* header = reinterpret_cast<VstEvents*>(block.data());
  header->numEvents = static_cast<int>(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    VstMidiEvent& r = records[i];
    // Copied as raw bytes so that a number outside the ABI's event types reaches the record
    // unchanged.
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + offsetof(VstMidiEvent, type),
                &events[i].type, sizeof events[i].type);
    r.byteSize = sizeof(VstMidiEvent);
    r.deltaFrames = static_cast<int>(events[i].frame);
    r.midiData[0] = events[i].status;
    r.midiData[1] = events[i].data1;
    r.midiData[2] = events[i].data2;
    // records got its full size up front, so these addresses stay valid. Records and block are
    // gone once this method returns; the plug-in must take what it needs during the call.
    header->events[i] = reinterpret_cast<VstEvent*>(&r);
  }
  return Dispatch(effProcessEvents, 0, 0, header);
}

VstIntPtr TestHost::Close() {
  VstIntPtr answer = Dispatch(effClose);
  effect_ = nullptr;
  return answer;
}

void TestHost::QueueMidi(std::int64_t frame, std::uint8_t status, std::uint8_t data1,
                         std::uint8_t data2) {
  queued_.push_back(Midi{frame, status, data1, data2});
  // The stable sort keeps messages of the same frame in the order they were queued, so a note-off
  // queued before a note-on stays first.
  std::stable_sort(queued_.begin(), queued_.end(),
                   [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
}

void TestHost::Render(const std::vector<std::int32_t>& blockSizes) {
  if (effect_ == nullptr) return;
  const std::size_t outputs = static_cast<std::size_t>(std::max(effect_->numOutputs, 0));
  const std::size_t inputs = static_cast<std::size_t>(std::max(effect_->numInputs, 0));
  if (output_.size() < outputs) output_.resize(outputs);
  for (std::int32_t frames : blockSizes) {
    const std::size_t n = static_cast<std::size_t>(std::max(frames, 0));
    // Transport of this block.
    time_ = VstTimeInfo{};
    time_.samplePos = samplePosition;
    time_.sampleRate = sampleRate_;
    time_.tempo = tempo;
    // Samples to seconds to quarter notes: position 22050 at 44100 Hz and tempo 120 is 0.5 s, or
    // 1.0. The sample rate must not be zero.
    time_.ppqPos = samplePosition / static_cast<double>(sampleRate_) * tempo / 60.0;
    time_.timeSigNumerator = 4;
    time_.timeSigDenominator = 4;
    time_.flags = timeFlags | (playing ? kVstTransportPlaying : 0);

    // MIDI of this block, re-timed to it.
    std::vector<Midi> now;
    const std::int64_t end = renderedFrames_ + static_cast<std::int64_t>(n);
    // The queue is sorted, so everything before split belongs to this block. With 512 frames
    // rendered and a block of 256, end is 768: a message at 600 is sent with offset 88, one at 768
    // waits, and a late one at 500 is moved to offset 0.
    auto split = std::find_if(queued_.begin(), queued_.end(),
                              [end](const Midi& m) { return m.frame >= end; });
    for (auto it = queued_.begin(); it != split; ++it) {
      Midi m = *it;
      m.frame = std::max<std::int64_t>(0, m.frame - renderedFrames_);
      now.push_back(m);
    }
    queued_.erase(queued_.begin(), split);
    if (!now.empty()) SendMidi(now);

    std::vector<std::vector<float>> in(inputs, std::vector<float>(n, 0.0f));
    std::vector<std::vector<float>> out(outputs, std::vector<float>(n, 0.0f));
    std::vector<float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& channel : in) inPointers.push_back(channel.data());
    for (auto& channel : out) outPointers.push_back(channel.data());
    // The extra null entry also gives a plug-in without channels a valid array to look at.
    inPointers.push_back(nullptr);
    outPointers.push_back(nullptr);
    // frames goes out as given, while the buffers were sized from the value clamped at zero.
    effect_->processReplacing(effect_, inPointers.data(), outPointers.data(), frames);
    for (std::size_t c = 0; c < outputs; ++c) {
      output_[c].insert(output_[c].end(), out[c].begin(), out[c].end());
    }
    renderedFrames_ = end;
    // With playing off the transport stands still but renderedFrames_ moves on, so queued MIDI
    // keeps its timing whatever the transport does.
    if (playing) samplePosition += static_cast<double>(n);
  }
}

}  // namespace Vst2
