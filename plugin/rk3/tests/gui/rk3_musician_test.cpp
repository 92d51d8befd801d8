// A musician's first hour with the plug-in, end to end: the VST2 test host
// opens the editor of the plug-in (linked into the test program, as the
// standalone links it) in a host X11 window under Xvfb, and every edit is
// made with synthetic mouse events through that window: modules added from
// the module browser, cables dragged from jack to jack, a knob turned, a
// module moved to another rack, a cable deleted from its jack menu, a module
// removed from its menu. Meanwhile a host audio thread plays blocks at the
// pace of a sound card and the notes are measured. The components are only
// looked up to know where to point; what happened is read from the engine,
// the audio and the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "document/document.h"
#include "engine/facade/synth.h"
#include "engine/module.h"
#include "gui/controls/jack.h"
#include "gui/controls/sketch_knob.h"
#include "gui/rack/module_gui.h"
#include "gui/rack/new_module_panel.h"
#include "gui/rack/rack_document_view.h"
#include "gui/rack/rack_system.h"
#include "plugin/rk3/tests/gui/support/host_idle.h"
#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "plugin/script/synth_controller.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"

namespace {

using QuorvaneGUI::ModuleGUI;
using QuorvaneGUI::RackSystem;
using Vst2::TestHost;

constexpr int kWidth = 1200;
constexpr int kHeight = 760;
constexpr float kRate = 44100.0f;
constexpr int kBlock = 512;
// The bound of every wait for something the editor or the engine does: each
// wait ends as soon as its condition holds, and a sanitizer build on a busy
// two-core machine may take seconds for a step.
constexpr int kPatienceMs = 30000;

// ---------------------------------------------------------------------------
// The host's audio thread: one 512-frame block every 11.6 ms, as a sound card
// asks for them, with the MIDI the test queues sent before the next block.
// It keeps the peak of every block and, on request, the left channel of a
// stretch of blocks.
class AudioThread {
 public:
  // held tells whether the plug-in's engine is held by the editor side
  // (its blocks are silent then); it is asked before every block.
  AudioThread(AEffect* effect, std::function<bool()> held)
      : effect_(effect), engineHeld_(std::move(held)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AudioThread() { Stop(); }

  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Queues a MIDI message for the next block. With record > 0 the left
  // channel of that many frames is kept from the block that sends the
  // message on (Recorded returns it): a note is measured from its start
  // whenever the block boundaries fall.
  void Midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::size_t record = 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    midi_.push_back({status, data1, data2});
    if (record > 0) {
      capture_.clear();
      captureWanted_ = 0;
      recordFromMidi_ = record;
    }
  }

  std::int64_t Blocks() const { return blocks_.load(); }
  bool AllFinite() const { return allFinite_.load(); }

  // Blocks from index on whose peak was below level (a gap in a held note).
  int QuietBlocksSince(std::int64_t index, float level) const {
    std::lock_guard<std::mutex> hold(mutex_);
    int quiet = 0;
    for (std::size_t i = static_cast<std::size_t>(index); i < peaks_.size(); ++i)
      quiet += peaks_[i] < level ? 1 : 0;
    return quiet;
  }
  // Blocks from index on that came while the engine was held (silent).
  int HeldBlocksSince(std::int64_t index) const {
    std::lock_guard<std::mutex> hold(mutex_);
    int held = 0;
    for (std::size_t i = static_cast<std::size_t>(index); i < held_.size(); ++i)
      held += held_[i] ? 1 : 0;
    return held;
  }
  // The peaks of the blocks from index on, for a failure message.
  std::string PeaksSince(std::int64_t index) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string text;
    for (std::size_t i = static_cast<std::size_t>(index); i < peaks_.size(); ++i)
      text += std::to_string(peaks_[i]) + (held_[i] ? "(held) " : " ");
    return text;
  }

  // The left channel of the next frames frames; idle() runs while waiting
  // (the host's UI loop goes on).
  std::vector<float> Capture(std::size_t frames, const std::function<void()>& idle) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      capture_.clear();
      captureWanted_ = frames;
    }
    return Recorded(idle);
  }

  // What a Midi call asked to record (or a Capture), once all of it came.
  std::vector<float> Recorded(const std::function<void()>& idle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (captureWanted_ == 0 && recordFromMidi_ == 0) return capture_;
      }
      idle();
    }
    ADD_FAILURE() << "the audio thread did not deliver the frames asked for";
    return {};
  }

 private:
  struct Message {
    std::uint8_t status, data1, data2;
  };

  void SendMidi(const std::vector<Message>& messages) {
    std::vector<VstMidiEvent> records(messages.size());
    std::vector<VstIntPtr> block(2 + messages.size() + 1, 0);
    auto* header = reinterpret_cast<VstEvents*>(block.data());
    header->numEvents = static_cast<int>(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      VstMidiEvent& r = records[i];
      r.type = kVstMidiType;
      r.byteSize = sizeof(VstMidiEvent);
      r.deltaFrames = 0;
      r.midiData[0] = static_cast<char>(messages[i].status);
      r.midiData[1] = static_cast<char>(messages[i].data1);
      r.midiData[2] = static_cast<char>(messages[i].data2);
      header->events[i] = reinterpret_cast<VstEvent*>(&r);
    }
    effect_->dispatcher(effect_, effProcessEvents, 0, 0, header, 0.0f);
  }

  void Run() {
    std::vector<float> left(kBlock), right(kBlock), in(kBlock, 0.0f);
    float* outputs[] = {left.data(), right.data(), nullptr};
    float* inputs[] = {in.data(), in.data(), nullptr};
    const auto period = std::chrono::microseconds(static_cast<int>(1e6 * kBlock / kRate));
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      std::vector<Message> now;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        now.swap(midi_);
        if (recordFromMidi_ > 0) {
          captureWanted_ = recordFromMidi_;
          recordFromMidi_ = 0;
        }
      }
      if (!now.empty()) SendMidi(now);
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
      const bool held = engineHeld_ && engineHeld_();
      effect_->processReplacing(effect_, inputs, outputs, kBlock);
      float peak = 0.0f;
      for (float v : left) {
        if (!std::isfinite(v)) allFinite_.store(false);
        peak = std::max(peak, std::fabs(v));
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        peaks_.push_back(peak);
        held_.push_back(held);
        if (captureWanted_ > 0) {
          const std::size_t take = std::min<std::size_t>(captureWanted_, left.size());
          capture_.insert(capture_.end(), left.begin(), left.begin() + static_cast<long>(take));
          captureWanted_ -= take;
        }
      }
      blocks_.fetch_add(1);
      next += period;
      std::this_thread::sleep_until(next);
      if (std::chrono::steady_clock::now() > next + period * 4)
        next = std::chrono::steady_clock::now();
    }
  }

  AEffect* effect_;
  std::function<bool()> engineHeld_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> blocks_{0};
  std::atomic<bool> allFinite_{true};
  mutable std::mutex mutex_;
  std::vector<Message> midi_;
  std::vector<float> peaks_;
  std::vector<bool> held_;
  std::vector<float> capture_;
  std::size_t captureWanted_ = 0;
  std::size_t recordFromMidi_ = 0;
};

struct Sound {
  float peak = 0.0f;
  double frequency = 0.0;  // from the upward zero crossings
};

Sound Measure(const std::vector<float>& samples) {
  Sound sound;
  int crossings = 0;
  int first = -1;
  int last = -1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    sound.peak = std::max(sound.peak, std::fabs(samples[i]));
    if (i > 0 && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  if (crossings > 1) sound.frequency = (crossings - 1) * kRate / static_cast<double>(last - first);
  return sound;
}

// ---------------------------------------------------------------------------
// The plug-in and its editor in a host window, and the musician's hand.
class Rk3MusicianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    OpenPlugin();
  }

  void TearDown() override {
    audio_.reset();
    if (host_ && host_->effect() != nullptr) {
      host_->Dispatch(effEditClose);
      host_->Close();
    }
  }

  void OpenPlugin() {
    host_ = std::make_unique<TestHost>();
    std::string error;
    ASSERT_TRUE(host_->UseEntry(&GenericVSTPluginMain, &error)) << error;
    plugin_ = static_cast<GenericVSTPlugin*>(Vst2::PluginBase::FromAeffect(host_->effect()));
    ASSERT_NE(plugin_, nullptr);
    host_->SetSampleRate(kRate);
    host_->SetBlockSize(kBlock);
    host_->Resume();
    ASSERT_EQ(host_->Dispatch(effEditOpen, 0, 0, window_.handle()), 1);
    const ZyqSynthController* controller = plugin_->Controller();
    audio_ = std::make_unique<AudioThread>(host_->effect(),
                                           [controller] { return controller->StateWord() == 2; });
  }

  void ClosePlugin() {
    audio_.reset();
    host_->Dispatch(effEditClose);
    host_->Suspend();
    host_->Close();
    host_.reset();
    plugin_ = nullptr;
  }

  // One turn of the host's UI loop.
  void Idle(int milliseconds = 10) { Rk3::IdleFor(*host_, milliseconds); }
  bool IdleUntil(int milliseconds, const std::function<bool()>& done) {
    return Rk3::IdleUntil(*host_, milliseconds, done);
  }

  Quorvane::Synth* Synth() const { return dynamic_cast<Quorvane::Synth*>(plugin_->Engine()); }
  Quorvane::Document* Document() const { return Synth()->GetRunningDocument(); }
  RackSystem* Racks() const {
    auto* view = dynamic_cast<QuorvaneGUI::RackDocumentView*>(&Document()->GetView());
    return view != nullptr ? view->GetRackSystem() : nullptr;
  }
  QuorvaneGUI::NewModulePanel* Browser() const {
    auto* view = dynamic_cast<QuorvaneGUI::RackDocumentView*>(&Document()->GetView());
    return view != nullptr ? view->GetModuleBrowser() : nullptr;
  }
  juce::Viewport* RackViewport() const {
    RackSystem* racks = Racks();
    return racks != nullptr ? racks->findParentComponentOfClass<juce::Viewport>() : nullptr;
  }

  // Where a point of a component is in the host window, and whether the
  // user sees it there (inside every enclosing viewport and the window).
  juce::Point<int> InWindow(juce::Component& c, juce::Point<int> local) const {
    juce::Component* top = c.getTopLevelComponent();
    return top->getLocalPoint(&c, local);
  }
  bool Shows(juce::Component& c, juce::Point<int> local) const {
    if (!c.isShowing()) return false;
    const juce::Point<int> at = InWindow(c, local);
    if (at.x < 0 || at.y < 0 || at.x >= kWidth || at.y >= kHeight) return false;
    for (juce::Component* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent()) {
      if (!p->getLocalBounds().contains(p->getLocalPoint(&c, local))) return false;
    }
    return true;
  }
  // Turns the mouse wheel over a viewport until the point of the component
  // shows inside it.
  bool WheelIntoView(juce::Component& c, juce::Point<int> local, juce::Viewport& viewport) {
    for (int step = 0; step < 60; ++step) {
      const juce::Rectangle<int> visible = viewport.getLocalBounds().reduced(0, 30);
      const juce::Point<int> inViewport = viewport.getLocalPoint(&c, local);
      if (visible.contains(inViewport) && Shows(c, local)) return true;
      const juce::Point<int> centre = InWindow(viewport, viewport.getLocalBounds().getCentre());
      window_.Click(centre.x, centre.y, inViewport.y < visible.getY() ? 4 : 5);
      Idle(40);
    }
    return Shows(c, local);
  }
  bool RackPointIntoView(juce::Component& c, juce::Point<int> local) {
    juce::Viewport* viewport = RackViewport();
    return viewport != nullptr && WheelIntoView(c, local, *viewport);
  }

  // The hand: moves and buttons through XTEST, the host's UI loop between
  // every step (the editor only runs while the host idles it).
  void MoveTo(juce::Point<int> at) {
    window_.MovePointer(at.x, at.y);
    Idle(30);
  }
  void Press(unsigned button = 1) {
    window_.SetButton(button, true);
    Idle(40);
  }
  void Release(unsigned button = 1) {
    window_.SetButton(button, false);
    Idle(40);
  }
  void ClickAt(juce::Point<int> at, unsigned button = 1) {
    MoveTo(at);
    Press(button);
    Release(button);
  }
  // A quick right click, press and release together as a hand makes it: a
  // popup menu opened by the press closes again when the button comes up
  // off its items a while after it opened, and a slow build painting
  // between press and release would make that a long press.
  void RightClickAt(juce::Point<int> at) {
    MoveTo(at);
    window_.Click(at.x, at.y, 3);
    Idle(40);
  }
  void Drag(juce::Point<int> from, juce::Point<int> to) {
    MoveTo(from);
    Press();
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
      MoveTo({from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
    }
    Idle(40);
    Release();
  }

  // --- What is on screen.
  ModuleGUI* FindPanel(const std::string& type) const {
    RackSystem* racks = Racks();
    if (racks == nullptr) return nullptr;
    for (std::size_t r = 0; r < racks->GetRackCount(); ++r) {
      for (ModuleGUI* panel : racks->GetRackModules(r)) {
        if (panel->GetModule() != nullptr && panel->GetModule()->GetTypeName() == type)
          return panel;
      }
    }
    return nullptr;
  }
  int RackOf(const std::string& type) const {
    RackSystem* racks = Racks();
    for (std::size_t r = 0; racks != nullptr && r < racks->GetRackCount(); ++r) {
      for (ModuleGUI* panel : racks->GetRackModules(r)) {
        if (panel->GetModule()->GetTypeName() == type) return static_cast<int>(r);
      }
    }
    return -1;
  }
  QuorvaneGUI::Jack* FindJack(const std::string& type, const std::string& port, bool output) const {
    ModuleGUI* panel = FindPanel(type);
    if (panel == nullptr) return nullptr;
    auto& cables = Racks()->GetRackConnectionHandler();
    auto* jack = output ? cables.FindOutput(panel->GetModule(), port)
                        : cables.FindInput(panel->GetModule(), port, 0);
    return dynamic_cast<QuorvaneGUI::Jack*>(jack);
  }
  QuorvaneGUI::SketchControlKnob* FindKnob(const std::string& type, const std::string& link) const {
    ModuleGUI* panel = FindPanel(type);
    if (panel == nullptr) return nullptr;
    for (juce::Component* control : panel->GetControls()) {
      auto* knob = dynamic_cast<QuorvaneGUI::SketchControlKnob*>(control);
      if (knob != nullptr && knob->link == link && knob->mod == 0) return knob;
    }
    return nullptr;
  }

  // The patch as the engine has it (a sorted list of cables, the racks).
  struct Cable {
    std::string from, output, to, input;
    bool operator<(const Cable& o) const {
      return std::tie(from, output, to, input) < std::tie(o.from, o.output, o.to, o.input);
    }
    bool operator==(const Cable& o) const {
      return std::tie(from, output, to, input) == std::tie(o.from, o.output, o.to, o.input);
    }
  };
  // The cables the editor draws, by module type and port.
  std::vector<Cable> DrawnCables() const {
    std::vector<Cable> result;
    RackSystem* racks = Racks();
    if (racks == nullptr) return result;
    for (const auto& [in, out] : racks->GetRackConnectionHandler().GetCables()) {
      result.push_back({out->GetOutputLink().module->GetTypeName(), out->GetOutputLink().port,
                        in->GetInputLink().module->GetTypeName(), in->GetInputLink().port});
    }
    std::sort(result.begin(), result.end());
    return result;
  }
  // Module types of each rack, left to right.
  std::vector<std::vector<std::string>> RackContents() const {
    std::vector<std::vector<std::string>> result;
    RackSystem* racks = Racks();
    for (std::size_t r = 0; racks != nullptr && r < racks->GetRackCount(); ++r) {
      result.emplace_back();
      for (ModuleGUI* panel : racks->GetRackModules(r))
        result.back().push_back(panel->GetModule()->GetTypeName());
    }
    return result;
  }
  std::vector<std::string> UndoLabels() const {
    std::vector<std::string> labels;
    for (const auto& command : Synth()->GetUndoItemList()) labels.push_back(command);
    return labels;
  }

  // The host window once the editor has painted it and the picture holds
  // still (but for a few lamps): a tenth of it or more than the black of a
  // window not painted yet (the browser's background is black too), and
  // nearly every pixel as it was a moment before.
  // False when that does not come within the patience bound (shot is then
  // the last picture taken).
  bool Painted(Rk3::Screenshot& shot) {
    const auto lit = [](const Rk3::Screenshot& picture) {
      const auto black = std::count(picture.pixels.begin(), picture.pixels.end(), 0u);
      return picture.pixels.size() - static_cast<std::size_t>(black) > picture.pixels.size() / 10;
    };
    Rk3::Screenshot before = window_.Capture();
    shot = before;
    return IdleUntil(kPatienceMs, [&] {
      Idle(100);
      shot = window_.Capture();
      std::size_t same = 0;
      for (std::size_t i = 0; i < shot.pixels.size() && i < before.pixels.size(); ++i)
        same += shot.pixels[i] == before.pixels[i] ? 1 : 0;
      const bool still = same > shot.pixels.size() * 99 / 100;
      before = shot;
      return lit(shot) && still;
    });
  }

  // --- The musician's moves.
  // Opens the module browser from the title bar and clicks the type's item.
  bool AddFromBrowser(const std::string& type) {
    QuorvaneGUI::NewModulePanel* browser = Browser();
    if (browser == nullptr) return false;
    if (!browser->isVisible()) {
      window_.Click(1068 + 60, 8 + 12);
      if (!IdleUntil(kPatienceMs, [&] { return Browser() != nullptr && Browser()->isShowing(); }))
        return false;
    }
    QuorvaneGUI::LibraryItem* item = nullptr;
    for (auto& section : Browser()->GetCategoryLibrary().sections) {
      for (QuorvaneGUI::LibraryItem* candidate : section.items) {
        auto* module = dynamic_cast<QuorvaneGUI::NewModulePanel::ModuleItem*>(candidate);
        if (module != nullptr && module->GetTypeName() == type) item = candidate;
      }
    }
    if (item == nullptr) return false;
    const juce::Point<int> centre = item->getLocalBounds().getCentre();
    if (!WheelIntoView(*item, centre, Browser()->GetViewport())) return false;
    Rk3::Screenshot shown;
    EXPECT_TRUE(Painted(shown)) << "the module browser is not painted";
    Rk3::SaveScreenshot(shown, "rk3_musician_browser_" + type);
    ClickAt(InWindow(*item, centre));
    return IdleUntil(kPatienceMs,
                     [&] { return FindPanel(type) != nullptr && !Browser()->isVisible(); });
  }

  // Drags a cable from a jack to another.
  bool Patch(const std::string& fromType, const std::string& output, const std::string& toType,
             const std::string& input) {
    QuorvaneGUI::Jack* from = FindJack(fromType, output, true);
    QuorvaneGUI::Jack* to = FindJack(toType, input, false);
    if (from == nullptr || to == nullptr) {
      ADD_FAILURE() << "no jack " << fromType << "." << output << " or " << toType << "." << input;
      return false;
    }
    const juce::Point<int> a = from->GetConnectionPoint().toInt();
    const juce::Point<int> b = to->GetConnectionPoint().toInt();
    // Both ends on screen: the racks stand one above the other.
    if (!RackPointIntoView(*from, a)) return false;
    if (!Shows(*to, b)) {
      ADD_FAILURE() << "the jacks " << fromType << "." << output << " and " << toType << "."
                    << input << " do not show together";
      return false;
    }
    Drag(InWindow(*from, a), InWindow(*to, b));
    const Cable wanted{fromType, output, toType, input};
    return IdleUntil(kPatienceMs, [&] {
      const auto cables = DrawnCables();
      return std::find(cables.begin(), cables.end(), wanted) != cables.end();
    });
  }

  // Whether the engine plays: no safe context of an edit waiting or running
  // (meanwhile the audio thread gets silent blocks, faded out and in again).
  bool EnginePlays() const {
    const ZyqSynthController* controller = plugin_->Controller();
    return controller->GetSlot(kSlotSafeRequest) != 1.0f && controller->StateWord() != 2;
  }
  // Idles until the engine plays again after an edit; false when it does
  // not within the patience bound.
  bool WaitUntilEnginePlays() {
    return IdleUntil(kPatienceMs, [&] { return EnginePlays(); });
  }

  // Plays a note and measures the held part of it (after the attack),
  // counted from the block that starts the note.
  Sound PlayAndMeasure(int note = 57) {
    constexpr std::size_t kAttack = 8192;
    constexpr std::size_t kHeld = 16384;
    EXPECT_TRUE(WaitUntilEnginePlays()) << "the engine stays held after an edit";
    const auto idle = [this] { Idle(10); };
    audio_->Midi(0x90, static_cast<std::uint8_t>(note), 100, kAttack + kHeld);
    const std::vector<float> played = audio_->Recorded(idle);
    audio_->Midi(0x80, static_cast<std::uint8_t>(note), 0);
    audio_->Capture(16384, idle);  // the release
    if (played.size() < kAttack + kHeld) return {};
    return Measure(std::vector<float>(played.begin() + kAttack, played.end()));
  }

  // --- Menus: the toolkit's popup windows on the desktop.
  juce::Component* OpenMenu() const {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
      juce::Component* c = desktop.getComponent(i);
      if (c != nullptr && c->isShowing() && c->getName() == "menu") return c;
    }
    return nullptr;
  }
  // Whether the menu is drawn on the screen: most of its area is more than the
  // black of a window not painted yet.
  bool MenuDrawn(juce::Component& menu) const {
    const juce::Rectangle<int> area =
        menu.getScreenBounds().getIntersection({0, 0, kWidth, kHeight});
    if (area.isEmpty()) return false;
    const Rk3::Screenshot shot = window_.CaptureScreen();
    int lit = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y) {
      for (int x = area.getX(); x < area.getRight(); ++x) lit += shot.At(x, y) != 0 ? 1 : 0;
    }
    return lit > area.getWidth() * area.getHeight() / 2;
  }

  // Clicks the menu's item of that index (top to bottom, separators count);
  // the screen with the menu is saved under the name.
  bool ChooseMenuItem(int index, const std::string& screenshot) {
    if (!IdleUntil(kPatienceMs, [&] { return OpenMenu() != nullptr; })) return false;
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(IdleUntil(kPatienceMs, [&] {
      juce::Component* shown = OpenMenu();
      return shown != nullptr && MenuDrawn(*shown);
    })) << "the menu does not show on the screen";
    Rk3::SaveScreenshot(window_.CaptureScreen(), screenshot);
    juce::Component* menu = OpenMenu();
    if (menu == nullptr) return false;
    std::vector<juce::Component*> items;
    std::function<void(juce::Component*)> collect = [&](juce::Component* c) {
      for (juce::Component* child : c->getChildren()) {
        if (!child->isVisible()) continue;
        if (child->getNumChildComponents() == 0 && child->getHeight() > 0 && child->getWidth() > 20)
          items.push_back(child);
        else
          collect(child);
      }
    };
    collect(menu);
    std::sort(items.begin(), items.end(), [](juce::Component* a, juce::Component* b) {
      return a->getScreenY() < b->getScreenY();
    });
    if (index < 0) index += static_cast<int>(items.size());
    if (index < 0 || index >= static_cast<int>(items.size())) {
      ADD_FAILURE() << "the menu has " << items.size() << " items";
      return false;
    }
    const juce::Point<int> at =
        items[static_cast<std::size_t>(index)]->getScreenBounds().getCentre();
    // The host window stands at the origin of the screen. The toolkit takes
    // a button coming up within a quarter second of the menu opening as the
    // end of the click that opened it, so the item is clicked after that.
    MoveTo(at);
    IdleUntil(kPatienceMs, [&] {
      return std::chrono::steady_clock::now() - opened > std::chrono::milliseconds(400);
    });
    Press();
    Release();
    return IdleUntil(kPatienceMs, [&] { return OpenMenu() == nullptr; });
  }

  // Clicks one of the title bar's buttons.
  void ClickTitleButton(int x) { ClickAt({x + 30, 8 + 12}); }
  // The header is laid out from the right: Modules, Patches, MIDI, then Redo and Undo.
  static constexpr int kUndoX = kWidth - 380;
  static constexpr int kRedoX = kWidth - 316;

  // The plug-in state as the host saves it.
  std::string State() {
    const std::vector<std::uint8_t> chunk = host_->GetChunk();
    return std::string(chunk.begin(), chunk.end());
  }
  // Waits until the editor shows a patch whose state is wanted and the step
  // that made it is over (the engine plays again).
  bool WaitForState(const std::string& wanted) {
    return IdleUntil(kPatienceMs, [&] {
      return State() == wanted && EnginePlays() && Racks() != nullptr && Racks()->isShowing();
    });
  }

  double KnobValue(const std::string& type, const std::string& link) const {
    QuorvaneGUI::SketchControlKnob* knob = FindKnob(type, link);
    return knob != nullptr ? knob->GetValue() : std::nan("");
  }

  // Turns a knob by dragging the mouse upwards (negative: downwards).
  bool TurnKnob(const std::string& type, const std::string& link, int pixelsUp) {
    QuorvaneGUI::SketchControlKnob* knob = FindKnob(type, link);
    if (knob == nullptr) {
      ADD_FAILURE() << "no knob " << type << "." << link;
      return false;
    }
    const juce::Point<int> centre = knob->getLocalBounds().getCentre();
    if (!RackPointIntoView(*knob, centre)) return false;
    const juce::Point<int> at = InWindow(*knob, centre);
    Drag(at, {at.x, at.y - pixelsUp});
    return true;
  }

  Rk3::HostWindow window_{kWidth, kHeight};
  std::unique_ptr<TestHost> host_;
  GenericVSTPlugin* plugin_ = nullptr;
  std::unique_ptr<AudioThread> audio_;
};

TEST_F(Rk3MusicianTest, BuildsAVoiceWithTheMouseAndEditsIt) {
  // The editor opens on the default patch: the fixed modules in the small
  // rack, three empty racks, the title bar.
  ASSERT_TRUE(IdleUntil(kPatienceMs, [&] { return Racks() != nullptr && Racks()->isShowing(); }))
      << "the running patch's racks do not show in the editor";
  const auto start = RackContents();
  ASSERT_EQ(start.size(), 4u);
  EXPECT_EQ(start[0], (std::vector<std::string>{"MasterMidiToCV", "StereoAudioOut", "Macros4Small",
                                                "MasterClock"}));
  EXPECT_TRUE(start[1].empty());
  EXPECT_TRUE(start[2].empty());
  EXPECT_TRUE(start[3].empty());
  Rk3::Screenshot opened;
  EXPECT_TRUE(Painted(opened)) << "the editor is not painted";
  Rk3::SaveScreenshot(opened, "rk3_musician_default_patch");
  // The plug-in state after every step, for undo and redo.
  std::vector<std::string> states{State()};

  // Four modules from the browser, each one undo step.
  for (const char* type : {"CompactVCO", "ADSR", "VCA", "LFO"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(AddFromBrowser(type));
    states.push_back(State());
  }
  EXPECT_EQ(RackOf("CompactVCO"), 1);
  EXPECT_EQ(RackOf("LFO"), 1);

  // The cables, dragged from jack to jack.
  const std::vector<Cable> voice = {{"MasterMidiToCV", "outPitch", "CompactVCO", "inModularPitch"},
                                    {"MasterMidiToCV", "outGate", "ADSR", "inGate"},
                                    {"CompactVCO", "outAudio", "VCA", "inSignal"},
                                    {"ADSR", "outEnvelope", "VCA", "inAmplitude1"},
                                    {"VCA", "outSignal", "StereoAudioOut", "inAudioLeft"}};
  for (const Cable& cable : voice) {
    SCOPED_TRACE(cable.from + "." + cable.output + " -> " + cable.to + "." + cable.input);
    ASSERT_TRUE(Patch(cable.from, cable.output, cable.to, cable.input));
    states.push_back(State());
  }
  std::vector<Cable> sorted = voice;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(DrawnCables(), sorted);
  Rk3::Screenshot patched;
  EXPECT_TRUE(Painted(patched)) << "the patched racks are not painted";
  Rk3::SaveScreenshot(patched, "rk3_musician_patched");

  // A note sounds.
  const Sound first = PlayAndMeasure();
  EXPECT_GT(first.peak, 0.05f);
  EXPECT_GT(first.frequency, 50.0);
  EXPECT_TRUE(audio_->AllFinite());

  // A knob turned with the mouse: the oscillator's frequency goes up.
  const double before = KnobValue("CompactVCO", "inFrequency");
  ASSERT_TRUE(TurnKnob("CompactVCO", "inFrequency", 60));
  const double turnedValue = KnobValue("CompactVCO", "inFrequency");
  EXPECT_GT(turnedValue, before);
  states.push_back(State());
  const Sound turned = PlayAndMeasure();
  EXPECT_GT(turned.frequency, first.frequency * 1.2);
  EXPECT_GT(turned.peak, 0.05f);

  // Every step so far is one undo step.
  const std::vector<std::string> labels = {
      "Add Compact VCO", "Add ADSR",     "Add VCA",      "Add LFO",      "Connect Wire",
      "Connect Wire",    "Connect Wire", "Connect Wire", "Connect Wire", "Move Knob"};
  EXPECT_EQ(UndoLabels(), labels);

  // Undo each step from the title bar, then redo each: the patch goes back
  // through every state and comes forward again, the racks showing.
  const std::int64_t blocksBeforeHistory = audio_->Blocks();
  for (std::size_t step = states.size() - 1; step > 0; --step) {
    SCOPED_TRACE("undo to state " + std::to_string(step - 1));
    ClickTitleButton(kUndoX);
    ASSERT_TRUE(WaitForState(states[step - 1]));
  }
  EXPECT_EQ(RackContents(), start);
  EXPECT_TRUE(DrawnCables().empty());
  for (std::size_t step = 1; step < states.size(); ++step) {
    SCOPED_TRACE("redo to state " + std::to_string(step));
    ClickTitleButton(kRedoX);
    ASSERT_TRUE(WaitForState(states[step]));
  }
  EXPECT_EQ(DrawnCables(), sorted);
  EXPECT_NEAR(KnobValue("CompactVCO", "inFrequency"), turnedValue, 1e-5);
  EXPECT_GT(audio_->Blocks(), blocksBeforeHistory);

  // The LFO moves to the empty rack below by its top strip, while a note
  // holds: the audio thread goes on, not one block of the note missing.
  // The ADSR's sustain is turned up first: at its default of nothing a held
  // note dies away within a second or two by itself, and a move that takes
  // longer on a slow machine would find it silent.
  const double sustainBefore = KnobValue("ADSR", "inSustain");
  ASSERT_TRUE(TurnKnob("ADSR", "inSustain", 120));
  EXPECT_GT(KnobValue("ADSR", "inSustain"), sustainBefore);
  ASSERT_TRUE(WaitUntilEnginePlays());
  audio_->Midi(0x90, 57, 100, 8192);
  audio_->Recorded([this] { Idle(10); });
  const std::int64_t holding = audio_->Blocks();
  {
    ModuleGUI* lfo = FindPanel("LFO");
    ASSERT_NE(lfo, nullptr);
    const juce::Point<int> handle{lfo->getWidth() / 2, 6};
    ASSERT_TRUE(RackPointIntoView(*lfo, handle));
    QuorvaneGUI::Rack* target = Racks()->GetRack(2);
    ASSERT_NE(target, nullptr);
    const juce::Point<int> place{60, 120};
    // (The on-screen keyboard below the racks leaves less of them in view:
    // the wheel brings the place into view, the LFO's strip staying in it.)
    ASSERT_TRUE(RackPointIntoView(*target, place));
    ASSERT_TRUE(Shows(*target, place));
    ASSERT_TRUE(Shows(*lfo, handle));
    Drag(InWindow(*lfo, handle), InWindow(*target, place));
    EXPECT_TRUE(IdleUntil(kPatienceMs, [&] { return RackOf("LFO") == 2; }));
    EXPECT_EQ(UndoLabels().back(), "Move LFO");
  }
  EXPECT_GT(audio_->Blocks(), holding + 10);
  EXPECT_EQ(audio_->QuietBlocksSince(holding, 0.01f), 0) << audio_->PeaksSince(holding);
  EXPECT_EQ(audio_->HeldBlocksSince(holding), 0);
  audio_->Midi(0x80, 57, 0);

  // The ADSR's cable into the VCA's level goes from the jack's menu.
  {
    QuorvaneGUI::Jack* level = FindJack("VCA", "inAmplitude1", false);
    ASSERT_NE(level, nullptr);
    const juce::Point<int> centre = level->GetConnectionPoint().toInt();
    ASSERT_TRUE(RackPointIntoView(*level, centre));
    RightClickAt(InWindow(*level, centre));
    ASSERT_TRUE(ChooseMenuItem(0, "rk3_musician_jack_menu"));
    const Cable gone{"ADSR", "outEnvelope", "VCA", "inAmplitude1"};
    EXPECT_TRUE(IdleUntil(kPatienceMs, [&] {
      const auto cables = DrawnCables();
      return cables.size() == voice.size() - 1 &&
             std::find(cables.begin(), cables.end(), gone) == cables.end();
    }));
    EXPECT_EQ(UndoLabels().back(), "Disconnect Wire");
  }

  // The LFO goes from its module menu ("Show Online Help", a separator,
  // "Remove").
  {
    ModuleGUI* lfo = FindPanel("LFO");
    ASSERT_NE(lfo, nullptr);
    const juce::Point<int> handle{lfo->getWidth() / 2, 6};
    ASSERT_TRUE(RackPointIntoView(*lfo, handle));
    RightClickAt(InWindow(*lfo, handle));
    ASSERT_TRUE(ChooseMenuItem(-1, "rk3_musician_module_menu"));
    EXPECT_TRUE(IdleUntil(kPatienceMs, [&] { return FindPanel("LFO") == nullptr; }));
    EXPECT_EQ(UndoLabels().back(), "Remove LFO");
  }
  EXPECT_TRUE(audio_->AllFinite());
}

}  // namespace

namespace {

TEST_F(Rk3MusicianTest, TheSavedStateReopensTheSameEditorAndSound) {
  ASSERT_TRUE(IdleUntil(kPatienceMs, [&] { return Racks() != nullptr && Racks()->isShowing(); }));
  // A host restores a song's patch; the musician turns a knob.
  ASSERT_EQ(host_->SetChunk(Rk3::ChunkOf(Rk3::kVoicePatch)),
            static_cast<VstIntPtr>(Rk3::ChunkOf(Rk3::kVoicePatch).size()));
  ASSERT_TRUE(IdleUntil(kPatienceMs, [&] {
    return FindPanel("CompactVCO") != nullptr && Racks()->isShowing() && DrawnCables().size() == 5;
  }));
  ASSERT_TRUE(TurnKnob("CompactVCO", "inFrequency", 40));
  Idle(200);
  const auto racks = RackContents();
  const auto cables = DrawnCables();
  const double frequencyKnob = KnobValue("CompactVCO", "inFrequency");
  const double sustainKnob = KnobValue("ADSR", "inSustain");
  std::map<std::string, juce::Rectangle<int>> places;
  for (const auto& rack : racks) {
    for (const auto& type : rack) places[type] = FindPanel(type)->getBoundsInParent();
  }
  const Sound before = PlayAndMeasure();
  ASSERT_GT(before.peak, 0.05f);
  const Rk3::Screenshot saved = window_.Capture();
  Rk3::SaveScreenshot(saved, "rk3_musician_before_save");
  const std::vector<std::uint8_t> chunk = host_->GetChunk();
  ASSERT_FALSE(chunk.empty());

  // Editor and plug-in closed; a new instance gets the state back.
  ClosePlugin();
  OpenPlugin();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(host_->SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
  // The chunk the host gets back may be the pending load's: the restored
  // racks themselves are waited for.
  EXPECT_TRUE(IdleUntil(kPatienceMs, [&] {
    return host_->GetChunk() == chunk && Racks() != nullptr && Racks()->isShowing() &&
           RackContents() == racks && DrawnCables() == cables;
  }));
  EXPECT_EQ(RackContents(), racks);
  EXPECT_EQ(DrawnCables(), cables);
  EXPECT_NEAR(KnobValue("CompactVCO", "inFrequency"), frequencyKnob, 1e-5);
  EXPECT_NEAR(KnobValue("ADSR", "inSustain"), sustainKnob, 1e-5);
  for (const auto& [type, place] : places) {
    ASSERT_NE(FindPanel(type), nullptr) << type;
    EXPECT_EQ(FindPanel(type)->getBoundsInParent(), place) << type;
  }
  // The same picture, but for lamps that blink with the clock, once the
  // editor has painted the restored racks.
  const auto samePixels = [&](const Rk3::Screenshot& shot) {
    int same = 0;
    for (std::size_t i = 0; i < saved.pixels.size() && i < shot.pixels.size(); ++i)
      same += saved.pixels[i] == shot.pixels[i] ? 1 : 0;
    return same;
  };
  const int wanted = static_cast<int>(saved.pixels.size() * 97 / 100);
  Rk3::Screenshot restored;
  IdleUntil(kPatienceMs, [&] {
    restored = window_.Capture();
    return samePixels(restored) > wanted;
  });
  Rk3::SaveScreenshot(restored, "rk3_musician_after_restore");
  EXPECT_GT(samePixels(restored), wanted);

  const Sound after = PlayAndMeasure();
  EXPECT_NEAR(after.frequency, before.frequency, before.frequency * 0.01);
  EXPECT_NEAR(after.peak, before.peak, before.peak * 0.05);
  EXPECT_TRUE(audio_->AllFinite());
}

TEST_F(Rk3MusicianTest, HostAutomationMovesTheKnobAndTheKnobReachesTheHost) {
  constexpr std::int32_t kGain = 4;  // "Output Gain", linked to the output's gain knob
  ASSERT_TRUE(
      IdleUntil(kPatienceMs, [&] { return FindKnob("StereoAudioOut", "inGain") != nullptr; }));
  // A host automation curve: the knob follows it at the editor's next ticks.
  const double initial = KnobValue("StereoAudioOut", "inGain");
  host_->SetParameter(kGain, 0.1f);
  ASSERT_TRUE(
      IdleUntil(kPatienceMs, [&] { return KnobValue("StereoAudioOut", "inGain") != initial; }));
  double last = KnobValue("StereoAudioOut", "inGain");
  for (float value : {0.35f, 0.6f, 0.9f}) {
    SCOPED_TRACE(value);
    host_->SetParameter(kGain, value);
    EXPECT_TRUE(
        IdleUntil(kPatienceMs, [&] { return KnobValue("StereoAudioOut", "inGain") > last; }));
    last = KnobValue("StereoAudioOut", "inGain");
  }
  // Moving the knob reaches the host as one gesture on that parameter.
  host_->ClearRequests();
  ASSERT_TRUE(TurnKnob("StereoAudioOut", "inGain", -40));
  Idle(100);
  std::vector<TestHost::Request> edits;
  for (const auto& r : host_->Requests()) {
    if (r.opcode == audioMasterAutomate || r.opcode == audioMasterBeginEdit ||
        r.opcode == audioMasterEndEdit)
      edits.push_back(r);
  }
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits.front().opcode, audioMasterBeginEdit);
  EXPECT_EQ(edits.back().opcode, audioMasterEndEdit);
  for (const auto& e : edits) EXPECT_EQ(e.index, kGain);
  EXPECT_LT(host_->GetParameter(kGain), 0.9f);
  EXPECT_LT(KnobValue("StereoAudioOut", "inGain"), last);
}

// A plugged cable end pulled into empty space is unplugged at the release,
// one "Disconnect Wire" step each time, with real X events however the
// editor's runs fall between them.
TEST_F(Rk3MusicianTest, UnpluggingIntoEmptySpaceEndsAtEveryRelease) {
  ASSERT_TRUE(IdleUntil(kPatienceMs, [&] { return Racks() != nullptr && Racks()->isShowing(); }));
  ASSERT_TRUE(Patch("MasterMidiToCV", "outGate", "StereoAudioOut", "inAudioLeft"));
  // The rack system (and its cable handler) may be made anew by an undo: it
  // is looked up again at every use.
  for (int attempt = 0; attempt < 45; ++attempt) {
    SCOPED_TRACE(attempt);
    QuorvaneGUI::Jack* jack = FindJack("StereoAudioOut", "inAudioLeft", false);
    ASSERT_NE(jack, nullptr);
    const juce::Point<int> from = InWindow(*jack, jack->GetConnectionPoint().toInt());
    // Empty rack space well below the jack.
    const juce::Point<int> to{from.x, std::min(kHeight - 40, from.y + 300)};
    ASSERT_EQ(dynamic_cast<QuorvaneGUI::Jack*>(jack->getTopLevelComponent()->getComponentAt(to)),
              nullptr);
    const std::size_t steps = UndoLabels().size();
    // Three kinds of hands: the host idles the editor after every step, the
    // whole gesture reaches the X server before the editor runs, or the
    // press is seen before the rest comes at once.
    window_.MovePointer(from.x, from.y);
    Idle(30);
    window_.SetButton(1, true);
    if (attempt % 3 != 1) Idle(30);
    for (int i = 1; i <= 8; ++i) {
      window_.MovePointer(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
      if (attempt % 3 == 0) Idle(20);
    }
    window_.SetButton(1, false);
    ASSERT_TRUE(IdleUntil(kPatienceMs, [&] {
      return Racks() != nullptr &&
             Racks()->GetRackConnectionHandler().GetState() ==
                 QuorvaneGUI::RackConnectionHandler::kIdle &&
             UndoLabels().size() == steps + 1;
    })) << "the release did not end the pull";
    EXPECT_EQ(UndoLabels().back(), "Disconnect Wire");
    EXPECT_TRUE(DrawnCables().empty());
    ClickTitleButton(kUndoX);
    ASSERT_TRUE(IdleUntil(kPatienceMs, [&] { return DrawnCables().size() == 1u; }));
  }
}

}  // namespace
