/*
 * Stands in for the engine behind a synth controller: it renders a constant signal and records
 * calls, so tests can check what arrived and in which order. One mutex guards the records, while
 * two atomics let a test hold a slice open and see that it is running. Calls that must not
 * coincide with a slice raise a counter when they do. The rig runs a Lua script in the
 * controller's state before Init, and the script's testlog entries land in the same log as the
 * engine calls, giving one shared order.
 */
#include "plugin/tests/support/fake_dsp.h"

#include <gtest/gtest.h>
#include <lauxlib.h>

#include <algorithm>
#include <thread>

#include "script/lua_state.h"

float FakeDsp::GetParameter(uint64_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < 8 ? values[index] : 0.0f;
}

void FakeDsp::SetParameter(uint64_t index, float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index of 8 or more stores nothing but is still counted and logged.
  if (index < 8) values[index] = value;
  ++setParameterCalls_;
  log_.push_back("SetParameter " + std::to_string(index));
}

void FakeDsp::SetSampleRate(float sampleRate) {
  // The lock ends with this block because Log takes the same non-recursive mutex.
  if (inProcess.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++overlaps;
  }
  Log("SetSampleRate " + std::to_string(static_cast<int>(sampleRate)));
}

bool FakeDsp::Process(MidiEventList* midi, void* /*reserved*/, float* const* /*inputs*/,
                      float* const* outputs, uint64_t frames, uint64_t /*inputCount*/,
                      uint64_t outputCount, const TransportInfo* /*transport*/) {
  // Raised before the wait, so a test can set holdProcess, watch for inProcess and then act in
  // mid-slice. The wait holds no lock, which keeps the log and the other calls usable meanwhile.
  inProcess.store(true);
  while (holdProcess.load()) std::this_thread::yield();
  for (uint64_t c = 0; c < outputCount; ++c) std::fill_n(outputs[c], frames, 0.5f);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Events at or past the slice's end are left out. The rest are stored by absolute position:
    // after one slice of 64 frames, an event at frame 10 of the next is recorded at 74.
    if (midi != nullptr)
      for (uint64_t i = 0; i < midi->Count(); ++i)
        if (midi->At(i).frame < frames)
          events_.push_back({position_ + midi->At(i).frame, midi->At(i)});
    position_ += frames;
    log_.push_back("Process");
  }
  inProcess.store(false);
  return true;
}

int64_t FakeDsp::DoSpecialRequest(int32_t code, void* data, void* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded first, so codes that end up returning 0 are listed too.
  requests.push_back(code);
  if (code == 2400 && data != nullptr) {
    if (inProcess.load()) ++overlaps;
    loadedState = *static_cast<std::string*>(data);
    // Runs with the mutex held, so the callback must not call Log, Events or any other method that
    // locks it.
    if (onLoad) onLoad();
    return 1;
  }
  if (code == 2300 && result != nullptr) {
    *static_cast<std::string*>(result) = "patch";
    return 1;
  }
  return 0;
}

void FakeDsp::Log(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(entry);
}

std::vector<std::string> FakeDsp::LogCopy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void FakeDsp::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

std::vector<FakeDsp::ReceivedEvent> FakeDsp::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

uint64_t FakeDsp::Position() {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

int FakeDsp::SetParameterCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setParameterCalls_;
}

double RunNumber(ZyqSynthController& controller, const std::string& chunk) {
  const zyq::LuaChunkResult r =
      zyq::LuaRunChunkLocked(controller.GetLuaState(), controller.GetLuaLock(), chunk.c_str());
  // The kind must be a real number: a numeric string such as "5" also gives -9999.
  if (r.error || r.values.empty() || r.values[0].kind != LUA_TNUMBER) return -9999;
  return r.values[0].number;
}

std::string RunString(ZyqSynthController& controller, const std::string& chunk) {
  const zyq::LuaChunkResult r =
      zyq::LuaRunChunkLocked(controller.GetLuaState(), controller.GetLuaLock(), chunk.c_str());
  if (r.error || r.values.empty() || r.values[0].kind != LUA_TSTRING) return "<error>";
  return r.values[0].text;
}

namespace {

int TestLog(lua_State* L) {
  auto* dsp = static_cast<FakeDsp*>(lua_touserdata(L, lua_upvalueindex(1)));
  // Raises a Lua error if the argument is neither a string nor a number.
  dsp->Log(luaL_checkstring(L, 1));
  return 0;
}

}  // namespace

ControllerRig::ControllerRig(const std::string& script, int outputFloats, MessageThreadGate* gate,
                             ZyqParameterControllerInterface* parameterController) {
  dsp.outputFloatCount = outputFloats;
  lua_State* L = controller.GetLuaState();
  {
    zyq::ScopedLuaLock lock(controller.GetLuaLock());
    // The closure keeps a bare pointer to dsp. It stays valid because dsp is declared before
    // controller and so is destroyed after it.
    lua_pushlightuserdata(L, &dsp);
    lua_pushcclosure(L, TestLog, 1);
    lua_setglobal(L, "testlog");
    zyq::LuaDoString(L, "callbacks = {}", 0);
    // A script error fails the test but does not stop the setup; Init still runs.
    if (!zyq::LuaDoString(L, script.c_str(), 1)) ADD_FAILURE() << lua_tostring(L, -1);
    lua_settop(L, 0);
  }
  controller.SetMessageThreadGate(gate);
  controller.Init(&dsp, parameterController != nullptr ? parameterController : &parameters,
                  nullptr);
}

ControllerRig::~ControllerRig() {
  // Releases a slice still waiting in Process before the controller closes.
  dsp.holdProcess.store(false);
  controller.Close();
}

std::vector<float> ControllerRig::Slice(uint32_t frames, std::vector<MidiEvent> midi,
                                        bool realtime) {
  MidiEventList list;
  for (const MidiEvent& e : midi) list.Add(e);
  // Prefilled with -5, a value the engine does not render, so samples left unwritten stand out
  // from both 0.5 and silence.
  std::vector<float> left(frames, -5.0f);
  std::vector<float> right(frames, -5.0f);
  float* outputs[2] = {left.data(), right.data()};
  controller.Process(&list, nullptr, nullptr, outputs, frames, realtime, 0, 2, nullptr);
  return left;
}
