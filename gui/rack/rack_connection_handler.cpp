/*
 * Keeps the cables between a rack system's jacks in step with the synth graph, turns mouse pulls
 * and the jack menu into undoable edits, and draws the result. Jacks register by module and port,
 * and ReloadWiresFromPatch finds them there, so registration comes first. The cable map runs from
 * input to output, which limits an input to one cable. A pull goes from StartPullingWire through
 * mouseDrag to mouseUp, ending in RecordCable or CancelCurrentAction. PaintCables draws plugs from
 * a list rebuilt when marked dirty, and cables from a kept picture that DrawCableLayer renews when
 * what it depends on changes.
 */
#include "gui/rack/rack_connection_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "document/document.h"
#include "document/undo_redo_manager.h"
#include "engine/module.h"
#include "engine/synth_state.h"
#include "gui/controls/image_factory.h"
#include "gui/rack/rack_system.h"
#include "script/toolkit/bitmaps.h"
#include "script/toolkit/draw_scaled_image.h"

namespace QuorvaneGUI {

namespace {

constexpr uint32_t kOutline = 0xFF262626;
// Alpha 0x44 is 68 of 255, about 27 % black, and DrawCable multiplies it further by the cable's
// own strength.
constexpr uint32_t kShadow = 0x44000000;
constexpr uint32_t kOutputHole = 0xFF282828;

// Null when the jack is null or is not a juce::Component, so the drawing and repaint code tests
// the result before using it.
juce::Component* AsComponent(ConnectionHandler::IOControl* jack) {
  return dynamic_cast<juce::Component*>(jack);
}

// Hands "Delete Cable" to its jack when the jack still exists (a patch
// replaced or an undo meanwhile deletes it).
class JackMenuHandler : public juce::ModalComponentManager::Callback {
 public:
  explicit JackMenuHandler(juce::Component* jack) : jack(jack) {}
  void modalStateFinished(int result) override {
    // The SafePointer turns null once the component is deleted, and a dynamic_cast of null gives
    // null, so a late menu result is simply dropped.
    if (auto* control = dynamic_cast<ConnectionHandler::IOControl*>(jack.getComponent()))
      control->HandleJackMenu(result);
  }

 private:
  juce::Component::SafePointer<juce::Component> jack;
};

// A null error stands for something thrown that is not a std::exception and so has no text to
// print.
void PrintError(const char* where, const std::exception* error) {
  std::fprintf(stderr, "%s: %s\n", where, error != nullptr ? error->what() : "unknown error");
}

// A cleared picture whose pages are mapped before the cables are drawn: a
// large one (a whole rack system at 200 %) would otherwise fault page by page
// under the strokes.
juce::Image NewLayerImage(int width, int height) {
  // The final true clears the pixels to transparent. Both sides must be at least 1, which holds
  // because DrawCableLayer asks for a picture only when the kept part is not empty.
  juce::Image image(juce::Image::ARGB, width, height, true);
  zyq::toolkit::MapPixelPages(juce::Image::BitmapData(image, juce::Image::BitmapData::writeOnly));
  return image;
}

}  // namespace

// StyleIndexFor picks from these eight entries with a mask of 7, so changing their number means
// changing that mask too. The "full" image goes on a cable's input end, the "hole" image on its
// output end.
const CableStyle RackConnectionHandler::kStyles[kStyleCount] = {
    {0xFFFCCF82, 0xFFD69320, kOutline, "jack-connected-full-jaune", "jack-connected-hole-jaune"},
    {0xFF8FD1E9, 0xFF4995B0, kOutline, "jack-connected-full-bleu", "jack-connected-hole-bleu"},
    {0xFFD8B8FB, 0xFF9F69DB, kOutline, "jack-connected-full-mauve", "jack-connected-hole-mauve"},
    {0xFF41EBD1, 0xFF0A8C75, kOutline, "jack-connected-full-teal", "jack-connected-hole-teal"},
    {0xFFDADADA, 0xFFB2B2B2, kOutline, "jack-connected-full-gris", "jack-connected-hole-gris"},
    {0xFFF3807A, 0xFFE4443C, kOutline, "jack-connected-full-rouge", "jack-connected-hole-rouge"},
    {0xFF79DF7E, 0xFF2D9D32, kOutline, "jack-connected-full-vert", "jack-connected-hole-vert"},
    {0xFFEF98D4, 0xFFDE3FAD, kOutline, "jack-connected-full-rose", "jack-connected-hole-rose"},
};

RackConnectionHandler::RackConnectionHandler(RackSystem& rackSystem) : rackSystem(rackSystem) {
  cables.max_load_factor(1.0f);
  outputCableCounts.max_load_factor(1.0f);
}

RackConnectionHandler::~RackConnectionHandler() = default;

Quorvane::UndoRedoManager* RackConnectionHandler::GetUndoRedoManager() {
  return rackSystem.GetUndoRedoManager();
}

// ---------------------------------------------------------------------------
// Registry

void RackConnectionHandler::RegisterInput(IOControl* jack) {
  // The link must be filled in before registering, because the key is built from it here. The
  // first jack under a key stays: try_emplace ignores a second one with the same module, port and
  // modulation index.
  const auto& link = jack->GetInputLink();
  inputs.try_emplace(InputKey{link.module, link.port, link.modulationIndex}, jack);
}

void RackConnectionHandler::RegisterOutput(IOControl* jack) {
  const auto& link = jack->GetOutputLink();
  outputs.try_emplace(OutputKey{link.module, link.port}, jack);
}

void RackConnectionHandler::JackDestroyed(IOControl* jack) {
  // During teardown PrepareForDestruction has already emptied the maps, so jacks that die
  // afterwards need no lookup and must not reach the rack system or the undo manager.
  if (destroying) return;
  cables.erase(jack);
  outputCableCounts.erase(jack);
  // No pointer to the jack may stay behind: cables it feeds, the registries,
  // the hover and a pull hanging from it.
  std::erase_if(cables, [jack](const auto& cable) { return cable.second == jack; });
  // The registries are keyed by link and not by jack, so the entry is found by its value. A jack
  // that lost out to an earlier one under the same key matches nothing here.
  std::erase_if(outputs, [jack](const auto& entry) { return entry.second == jack; });
  std::erase_if(inputs, [jack](const auto& entry) { return entry.second == jack; });
  if (hoveredJack == jack) hoveredJack = nullptr;
  // A pull cannot go on without its fixed end. Cancelling also closes the undo command that
  // StartPullingWire opened.
  if (source == jack) CancelCurrentAction();
  cablesDirty = true;
}

void RackConnectionHandler::RemoveModule(Quorvane::Module* module) {
  if (destroying) return;
  for (auto it = outputs.begin(); it != outputs.end();) {
    if (it->first.first == module) {
      outputCableCounts.erase(it->second);
      // Erasing returns the following iterator, so the loop advances by itself only past entries
      // it keeps.
      it = outputs.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = inputs.begin(); it != inputs.end();) {
    if (std::get<0>(it->first) == module) {
      // Cables are keyed by their input jack, so this drops the one cable the input may have.
      // Erasing a jack without a cable does nothing.
      cables.erase(it->second);
      it = inputs.erase(it);
    } else {
      ++it;
    }
  }
  cablesDirty = true;
  RepaintRack();
}

void RackConnectionHandler::PrepareForDestruction() {
  // Set before the maps are emptied, so that JackDestroyed and RemoveModule return at once from
  // here on. The state is reset directly and not through CancelCurrentAction, which would call the
  // undo manager and repaint the rack.
  destroying = true;
  cables.clear();
  outputCableCounts.clear();
  outputs.clear();
  inputs.clear();
  hoveredJack = nullptr;
  source = nullptr;
  state = kIdle;
}

int RackConnectionHandler::GetOutputCableCount(IOControl* output) const {
  const auto found = outputCableCounts.find(output);
  // An output that never had a cable has no entry, which reads as zero without adding one.
  return found == outputCableCounts.end() ? 0 : found->second;
}

ConnectionHandler::IOControl* RackConnectionHandler::FindInput(Quorvane::Module* module,
                                                               const std::string& port,
                                                               int32_t modulationIndex) const {
  const auto found = inputs.find(InputKey{module, port, modulationIndex});
  return found == inputs.end() ? nullptr : found->second;
}

ConnectionHandler::IOControl* RackConnectionHandler::FindOutput(Quorvane::Module* module,
                                                                const std::string& port) const {
  const auto found = outputs.find(OutputKey{module, port});
  return found == outputs.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Cables

void RackConnectionHandler::RepaintJack(IOControl* jack) {
  if (juce::Component* component = AsComponent(jack)) component->repaint();
}

void RackConnectionHandler::RepaintRack() {
  rackSystem.repaint();
}

void RackConnectionHandler::RecordCable(IOControl* input, IOControl* output) {
  // The input must be free at this point: the assignment would replace an existing entry without
  // lowering the count of the output that fed it. FinishPullingWire therefore calls Disconnect
  // first. The graph is not touched here; ConnectInGraph has to have succeeded before.
  cables[input] = output;
  ++outputCableCounts[output];
  RepaintJack(input);
  RepaintJack(output);
  RepaintRack();
  cablesDirty = true;
}

// Takes the cable out of the graph, the count and the map, and returns the output that fed the
// input, so that StartPullingWire can go on pulling from that end. An input without a cable gives
// a message and null.
ConnectionHandler::IOControl* RackConnectionHandler::Disconnect(IOControl* input) {
  const auto found = cables.find(input);
  if (found == cables.end()) {
    std::fputs("ConnectionHandler::Disconnect called with a jack that is not connected.\n", stderr);
    return nullptr;
  }
  IOControl* output = found->second;
  const auto& out = output->GetOutputLink();
  const auto& in = input->GetInputLink();
  rackSystem.GetSynthState().Disconnect(out.module, out.port, in.module, in.port,
                                        in.modulationIndex);
  if (auto count = outputCableCounts.find(output);
      count != outputCableCounts.end() && count->second > 0)
    --count->second;
  RepaintJack(input);
  RepaintJack(output);
  RepaintRack();
  cablesDirty = true;
  cables.erase(input);
  return output;
}

void RackConnectionHandler::DisconnectOutput(IOControl* output) {
  // The inputs are collected first because Disconnect erases from the cable map, which would
  // invalidate the iterator of a loop still walking it. An output feeding three inputs leads to
  // three Disconnect calls.
  std::vector<IOControl*> fed;
  for (const auto& [input, from] : cables) {
    if (from == output) fed.push_back(input);
  }
  for (IOControl* input : fed) Disconnect(input);
}

bool RackConnectionHandler::ConnectInGraph(IOControl* output, IOControl* input) {
  const auto& out = output->GetOutputLink();
  const auto& in = input->GetInputLink();
  Quorvane::SynthState& graph = rackSystem.GetSynthState();
  // Connect stands outside the try, so an exception from it passes to the caller, where mouseUp
  // reports it and cancels the pull. An exception from the lookup below counts as a refusal
  // instead.
  graph.Connect(out.module, out.port, in.module, in.port, in.modulationIndex);
  // The graph refuses some pairs (a MIDI output onto a CV input) with only a
  // message: the cable counts only when the graph now records it.
  try {
    const auto recorded = graph.GetIncomingConnections(in.module, in.port, in.modulationIndex);
    return recorded.producer == out.module && recorded.outputName == out.port;
  } catch (const std::exception&) {
    return false;
  }
}

bool RackConnectionHandler::HasCables(IOControl* jack) const {
  if (jack == nullptr) return false;
  // The input side is asked first, so a jack that is both input and output is judged by its
  // incoming cable alone.
  if (jack->IsInput()) return cables.count(jack) != 0;
  if (jack->IsOutput()) return GetOutputCableCount(jack) > 0;
  return false;
}

void RackConnectionHandler::ReloadWiresFromPatch() {
  // The graph is the authority here: the view's cables and counts are thrown away and built again
  // from its connections. Nothing is written back, and a connection whose jack is not registered
  // is reported and left undrawn.
  cables.clear();
  outputCableCounts.clear();
  for (const auto& connection : rackSystem.GetSynthState().GetAllConnections()) {
    const auto ignored = [](Quorvane::Module* module) {
      return module == nullptr ||
             module->GetTags().count(Quorvane::Document::kIgnoredByConnectionHandlerTag) != 0;
    };
    // A connection lacking a module at either end, or with a module tagged to be ignored at either
    // end, gets no cable and no message.
    if (ignored(connection.producer) || ignored(connection.consumer)) continue;

    IOControl* output = FindOutput(connection.producer, connection.outputName);
    if (output == nullptr) {
      std::fprintf(stderr,
                   "ConnectionHandler::ReloadWiresFromPatch: failed to find producer for output "
                   "%s in module %s\n",
                   connection.outputName.c_str(), connection.producer->GetTypeName().c_str());
      continue;
    }
    const auto index = static_cast<int32_t>(connection.modulationIndex);
    IOControl* input = FindInput(connection.consumer, connection.inputName, index);
    if (input == nullptr) {
      std::fprintf(stderr,
                   "ConnectionHandler::ReloadWiresFromPatch: failed to find consumer for input "
                   "%s\n",
                   connection.inputName.c_str());
      continue;
    }
    // The count rises only when the cable was really added. If two connections name the same
    // input, the first is shown and the second changes neither the map nor the count.
    if (cables.try_emplace(input, output).second) ++outputCableCounts[output];
  }
  cablesDirty = true;
  RepaintRack();
}

// ---------------------------------------------------------------------------
// Pulling cables

void RackConnectionHandler::StartPullingWire(IOControl* jack, const juce::MouseEvent& e) {
  // A pull still open is closed first, together with its undo command, before a new command
  // begins.
  if (state != kIdle) CancelCurrentAction();
  // Begun before the jack is looked at, so that unplugging a cable below falls into the same
  // command as plugging it in elsewhere.
  if (Quorvane::UndoRedoManager* undo = GetUndoRedoManager())
    undo->BeginFullPatchCommand("Connect Wire");
  dragPosition = e.getEventRelativeTo(&rackSystem).position;
  source = jack;
  unpluggedDuringDrag = false;

  if (jack->IsOutput()) {
    if (jack->IsInput()) {
      source = nullptr;
      throw std::runtime_error(
          "ConnectionHandler::StartPullingWire - not implemented for jacks that are both inputs "
          "and outputs.\n");
    }
    state = kPullingFromOutput;
  } else if (jack->IsInput()) {
    if (cables.count(jack) != 0) {
      // Pulling at a connected input takes its plug out and leaves the cable hanging from the
      // output at the other end. If output A feeds input B and B is pulled, A becomes the source
      // and the pull then looks for an input.
      source = Disconnect(jack);
      unpluggedDuringDrag = true;
      state = kPullingFromOutput;
    } else {
      state = kPullingFromInput;
    }
  } else {
    source = nullptr;
    throw std::runtime_error(
        "ConnectionHandler::StartPullingWire - trying to pull from a jack not linked to the "
        "module.\n");
  }

  // The jacks that could take the loose end are highlighted: inputs when the fixed end is an
  // output, outputs otherwise.
  const bool wantInputs = state == kPullingFromOutput;
  for (const auto& [key, other] : inputs)
    if (wantInputs) other->Highlight();
  for (const auto& [key, other] : outputs)
    if (!wantInputs) other->Highlight();
  // Repeats the drag event every 100 ms while the mouse is held still, so that the viewport keeps
  // scrolling when the pointer rests near its edge.
  juce::Component::beginDragAutoRepeat(100);
}

// The rack area a pulled cable may touch: 9.5 pixels around both ends, plus 50 more below for the
// sag that ControlPoint adds. With end (100, 40) and from (20, 10) the left is 10.5, the top 0.5,
// the width 99 and the bottom 99.5, which rounds outwards to x 10 to 110 and y 0 to 100.
juce::Rectangle<int> RackConnectionHandler::PullArea(juce::Point<float> end,
                                                     juce::Point<float> from) {
  const float left = std::min(end.x, from.x) - 9.5f;
  const float top = std::min(end.y, from.y) - 9.5f;
  const float width = std::abs(end.x - from.x) + 19.0f;
  const float bottom = std::max(end.y, from.y) + 59.5f;
  return juce::Rectangle<float>(left, top, width, bottom - top).getSmallestIntegerContainer();
}

void RackConnectionHandler::mouseDrag(const juce::MouseEvent& e) {
  if (state == kIdle) return;
  if (auto* viewport = rackSystem.findParentComponentOfClass<juce::Viewport>()) {
    const auto inViewport = e.getEventRelativeTo(viewport).getPosition();
    // Scrolling starts within 15 pixels of the viewport's edge and moves at most 10 pixels at a
    // time.
    viewport->autoScroll(inViewport.x, inViewport.y, 15, 10);
  }
  const juce::Point<float> position = e.getEventRelativeTo(&rackSystem).position;
  if (source == nullptr || position == dragPosition) return;
  const juce::Point<float> from = ConnectionPointInRack(source);
  juce::Rectangle<int> area = PullArea(dragPosition, from);
  const juce::Rectangle<int> next = PullArea(position, from);
  // The old area is joined to the new one so that the cable's previous position is wiped as well
  // as the new one drawn.
  area = area.isEmpty() ? next : (next.isEmpty() ? area : area.getUnion(next));
  if (!area.isEmpty()) rackSystem.repaint(area);
  dragPosition = position;
}

void RackConnectionHandler::mouseUp(const juce::MouseEvent& e) {
  if (state == kIdle) return;
  // Held from before the graph is changed until the pull is finished or cancelled, including the
  // cancelling in the handlers below.
  const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
  try {
    FinishPullingWire(e);
  } catch (const std::exception& error) {
    PrintError("ConnectionHandler::FinishPullingWire", &error);
    // A throw may come before the pull was closed. Cancelling then ends the undo command and lets
    // go of the source, while a pull that is already idle is left alone.
    if (state != kIdle) CancelCurrentAction();
  } catch (...) {
    PrintError("ConnectionHandler::FinishPullingWire", nullptr);
    if (state != kIdle) CancelCurrentAction();
  }
}

// Decides what a released cable does. Dropping it on anything but a jack, on its own source or on
// a jack of the wrong direction cancels the pull; otherwise the two ends are sorted into output
// and input, whichever one the pull began from.
void RackConnectionHandler::FinishPullingWire(const juce::MouseEvent& e) {
  const juce::Point<int> at = e.getEventRelativeTo(&rackSystem).getPosition();
  juce::Component* under = rackSystem.getComponentAt(at);
  auto* target = dynamic_cast<IOControl*>(under);
  if (target == nullptr || target == source) {
    CancelCurrentAction();
    return;
  }
  const bool needInput = state == kPullingFromOutput;
  if (needInput ? !target->IsInput() : !target->IsOutput()) {
    CancelCurrentAction();
    return;
  }
  IOControl* output = needInput ? source : target;
  IOControl* input = needInput ? target : source;

  IOControl* previous = nullptr;
  // An input holds one cable, so the one already there goes first. It is remembered in case the
  // graph refuses the new one.
  if (cables.count(input) != 0) previous = Disconnect(input);
  if (!ConnectInGraph(output, input)) {
    // Refused: the graph and the view keep the cable the input had.
    std::fputs("ConnectionHandler::FinishPullingWire: the graph refused the connection.\n", stderr);
    if (previous != nullptr && ConnectInGraph(previous, input)) RecordCable(input, previous);
    CancelCurrentAction();
    return;
  }
  // The pull ends before the cable is recorded, so the loose cable is no longer drawn and hover
  // highlighting, which needs the idle state, works again.
  state = kIdle;
  source = nullptr;
  RecordCable(input, output);
  if (Quorvane::UndoRedoManager* undo = GetUndoRedoManager())
    undo->FinalizeFullPatchCommand("", "");
  unpluggedDuringDrag = false;
}

void RackConnectionHandler::CancelCurrentAction() {
  if (state != kIdle) {
    if (Quorvane::UndoRedoManager* undo = GetUndoRedoManager()) {
      // If the pull began by unplugging a cable, the graph has already changed, and letting go in
      // empty space is a real disconnect that has to stay undoable. A pull from a free jack
      // changed nothing, so its command is dropped.
      if (unpluggedDuringDrag)
        undo->FinalizeFullPatchCommand("Disconnect Wire", "");
      else
        undo->CancelFullPatchCommand();
    }
  }
  unpluggedDuringDrag = false;
  state = kIdle;
  source = nullptr;
  RepaintRack();
}

// ---------------------------------------------------------------------------
// Hover and the jack menu

void RackConnectionHandler::mouseEnter(const juce::MouseEvent& e) {
  // Events from components that are not jacks are ignored, and entering the jack already hovered
  // causes no repaint.
  if (auto* jack = dynamic_cast<IOControl*>(e.eventComponent);
      jack != nullptr && jack != hoveredJack) {
    hoveredJack = jack;
    RepaintRack();
  }
}

void RackConnectionHandler::mouseExit(const juce::MouseEvent& e) {
  if (hoveredJack == nullptr) return;
  // Leaving some other component says nothing about the hovered jack, so the hover ends only when
  // that jack or the rack system itself is left.
  if (e.eventComponent == &rackSystem ||
      dynamic_cast<IOControl*>(e.eventComponent) == hoveredJack) {
    hoveredJack = nullptr;
    RepaintRack();
  }
}

juce::PopupMenu RackConnectionHandler::BuildJackMenu() const {
  juce::PopupMenu menu;
  menu.setLookAndFeel(&rackSystem.GetMenuLook());
  // The id 1 arrives as the result in JackMenuHandler; JUCE reports 0 when a menu is dismissed
  // without a choice.
  menu.addItem(1, "Delete Cable", true);
  return menu;
}

void RackConnectionHandler::ShowJackMenu(IOControl* jack, int screenX, int screenY) {
  if (!HasCables(jack)) return;
  // A target area of zero size opens the menu at the given screen point. JUCE takes ownership of
  // the callback and deletes it after the menu has closed.
  BuildJackMenu().showMenuAsync(
      juce::PopupMenu::Options().withTargetScreenArea({screenX, screenY, 0, 0}),
      MakeJackMenuCallback(jack));
}

juce::ModalComponentManager::Callback* RackConnectionHandler::MakeJackMenuCallback(
    IOControl* jack) {
  return new JackMenuHandler(AsComponent(jack));
}

void RackConnectionHandler::DeleteCables(IOControl* jack) {
  // Checked at the moment of the choice, since the menu is asynchronous: a jack whose handler is
  // another object is left alone.
  if (jack == nullptr || jack->GetHandler() != this) return;
  const Quorvane::UndoRedoManager::EditAccess access(GetUndoRedoManager());
  // Opened before anything is disconnected, so that an output losing several cables comes back
  // with a single undo.
  Quorvane::UndoRedoManager::ScopedFullPatchCommand step(GetUndoRedoManager(), "Disconnect Wire");
  try {
    if (jack->IsInput())
      Disconnect(jack);
    else if (jack->IsOutput())
      DisconnectOutput(jack);
  } catch (const std::exception& error) {
    PrintError("ConnectionHandler::DeleteCables", &error);
    // The command is cancelled explicitly on failure, and only then is the scope object cleared of
    // its manager.
    if (Quorvane::UndoRedoManager* undo = GetUndoRedoManager()) undo->CancelFullPatchCommand();
    step.ClearManager();
  }
}

// ---------------------------------------------------------------------------
// Drawing

int RackConnectionHandler::StyleIndexFor(juce::Point<int> input, juce::Point<int> output) {
  return ((input.x + input.y + output.x + output.y) >> 1) & 7;
}

juce::Point<float> RackConnectionHandler::ControlPoint(juce::Point<float> a, juce::Point<float> b,
                                                       float maxY) {
  // The cable sags 50 pixels below its lower end but is held 4 pixels above the bottom, the
  // distance its shadow is shifted down. With ends at y 100 and 180 and maxY 220, the control
  // point lies at 216, not 230.
  return {(a.x + b.x) / 2.0f, std::min(maxY - 4.0f, std::max(a.y, b.y) + 50.0f)};
}

uint64_t RackConnectionHandler::PlugKey(float x, float y) {
  // Positions are keyed in steps of 1/64 pixel, row in the upper half and column in the lower, so
  // ends at the same spot share a key. For x 10.5 and y 2 the column is 672 and the row 128. Going
  // through int64_t keeps negative coordinates well defined.
  const auto row = static_cast<uint64_t>(static_cast<int64_t>(y * 64.0f));
  const auto column = static_cast<uint32_t>(static_cast<int64_t>(x * 64.0f));
  return (row << 32) | column;
}

juce::Point<float> RackConnectionHandler::ConnectionPointInRack(IOControl* jack) const {
  juce::Component* component = AsComponent(jack);
  // A jack that is not a component has no place in the rack and yields the origin.
  if (component == nullptr) return {};
  return rackSystem.getLocalPoint(component, jack->GetConnectionPoint());
}

const CableStyle& RackConnectionHandler::StyleOf(IOControl* input, IOControl* output) const {
  juce::Component* in = AsComponent(input);
  juce::Component* out = AsComponent(output);
  if (in == nullptr || out == nullptr) return kStyles[kPullStyle];
  // getPosition is relative to the parent, so moving the panel that holds a jack does not change
  // the cable's colour.
  return kStyles[StyleIndexFor(in->getPosition(), out->getPosition())];
}

void RackConnectionHandler::DrawCable(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b,
                                      float maxY, const CableStyle& style, float alpha) {
  juce::Path path;
  path.startNewSubPath(a);
  path.quadraticTo(ControlPoint(a, b, maxY), b);
  auto stroke = [&](const juce::Path& p, uint32_t argb, float width) {
    g.setColour(juce::Colour(argb).withMultipliedAlpha(alpha));
    g.strokePath(p, juce::PathStrokeType(width, juce::PathStrokeType::curved,
                                         juce::PathStrokeType::rounded));
  };
  juce::Path shadow(path);
  shadow.applyTransform(juce::AffineTransform::translation(0.0f, 4.0f));
  // The order matters, as each stroke covers the middle of the one before. The 4.25 body leaves
  // half a pixel of outline showing on either side, and the 2.25 highlight leaves one pixel of
  // body.
  stroke(shadow, kShadow, 2.0f);
  stroke(path, style.outlineColour, 5.25f);
  stroke(path, style.bodyColour, 4.25f);
  stroke(path, style.highlightColour, 2.25f);
}

juce::Rectangle<float> RackConnectionHandler::CableBounds(juce::Point<float> a,
                                                          juce::Point<float> b, float maxY) {
  // The curve stays inside the triangle of its end and control points; the
  // widest stroke reaches 2.625 pixels out, the shadow lies 4 pixels lower.
  const juce::Point<float> control = ControlPoint(a, b, maxY);
  const float left = std::min({a.x, b.x, control.x});
  const float right = std::max({a.x, b.x, control.x});
  const float top = std::min({a.y, b.y, control.y});
  const float bottom = std::max({a.y, b.y, control.y});
  return juce::Rectangle<float>(left, top, right - left, bottom - top)
      .expanded(3.0f)
      .withTrimmedBottom(-4.0f);
}

bool RackConnectionHandler::IsHighlighted(IOControl* input, IOControl* output) const {
  // Nothing is highlighted during a pull, even if the pointer still counts as hovering over a
  // jack.
  return state == kIdle && hoveredJack != nullptr &&
         (hoveredJack == input || hoveredJack == output);
}

// Calls draw once for each square of the area that the clip region touches, with the clip narrowed
// to that square and restored afterwards. Squares at the right and bottom are cut to the area: 600
// pixels at a side of 256 give widths of 256, 256 and 88.
void ForEachClipTile(juce::Graphics& g, juce::Rectangle<int> area, int side,
                     const std::function<void()>& draw) {
  area = area.getIntersection(g.getClipBounds());
  if (area.isEmpty() || side < 1) return;
  for (int y = area.getY(); y < area.getBottom(); y += side) {
    // A repaint's rectangles are few and small: most rows miss them all.
    if (!g.clipRegionIntersects(area.withY(y).withHeight(std::min(side, area.getBottom() - y))))
      continue;
    for (int x = area.getX(); x < area.getRight(); x += side) {
      const juce::Rectangle<int> tile =
          juce::Rectangle<int>(x, y, side, side).getIntersection(area);
      if (!g.clipRegionIntersects(tile)) continue;
      const juce::Graphics::ScopedSaveState keep(g);
      g.reduceClipRegion(tile);
      draw();
    }
  }
}

std::vector<RackConnectionHandler::DrawnCable> RackConnectionHandler::CablesToDraw(
    bool highlightedOnly, bool sameStrengthForHighlighted, float alpha) const {
  std::vector<DrawnCable> drawn;
  for (const auto& [input, output] : cables) {
    const bool highlighted = IsHighlighted(input, output);
    if (highlightedOnly && !highlighted) continue;
    float strength = alpha;
    // Full strength goes to cables in a highlights-only pass, and to highlighted ones unless the
    // caller wants them dimmed like the rest.
    if (highlightedOnly || (highlighted && !sameStrengthForHighlighted)) strength = 1.0f;
    drawn.push_back({ConnectionPointInRack(input), ConnectionPointInRack(output),
                     &StyleOf(input, output), strength});
  }
  return drawn;
}

void RackConnectionHandler::DrawCables(juce::Graphics& g, bool highlightedOnly,
                                       bool sameStrengthForHighlighted, float alpha) {
  const auto maxY = static_cast<float>(rackSystem.getHeight());
  const juce::Rectangle<float> clip = g.getClipBounds().toFloat();
  for (const DrawnCable& cable : CablesToDraw(highlightedOnly, sameStrengthForHighlighted, alpha)) {
    if (CableBounds(cable.a, cable.b, maxY).intersects(clip))
      DrawCable(g, cable.a, cable.b, maxY, *cable.style, cable.strength);
  }
}

juce::Rectangle<int> RackConnectionHandler::ShownArea() const {
  // Cuts the rack system's bounds by those of every ancestor, in rack coordinates. A rack 3000
  // high, scrolled down 500 in a viewport 600 high, shows y 500 to 1100. The result is empty when
  // it is scrolled out of view.
  juce::Rectangle<int> area = rackSystem.getLocalBounds();
  for (const juce::Component* parent = rackSystem.getParentComponent(); parent != nullptr;
       parent = parent->getParentComponent()) {
    area = area.getIntersection(rackSystem.getLocalArea(parent, parent->getLocalBounds()));
  }
  return area;
}

bool RackConnectionHandler::DrawCableLayer(juce::Graphics& g) {
  // A picture larger than this (pixels) is not kept.
  constexpr double kMostLayerPixels = 16.0 * 1024.0 * 1024.0;
  const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
  // Written as a negated comparison so that NaN is turned down too. Returning false makes
  // PaintCables draw the cables directly.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return false;
  const juce::Rectangle<int> shown = ShownArea();
  // With nothing visible the work counts as done, so PaintCables does not fall back to direct
  // drawing.
  if (shown.isEmpty()) return true;
  const auto maxY = static_cast<float>(rackSystem.getHeight());
  // Every cable is taken at strength 1, so neither the hover nor a change of opacity makes the
  // picture out of date; opacity is applied when it is drawn.
  std::vector<DrawnCable> now = CablesToDraw(false, true, 1.0f);
  // The cables reach only part of the picture (with a margin for the edge
  // smoothing); the rest stays transparent and is neither kept nor drawn.
  juce::Rectangle<float> reach;
  // JUCE's getUnion ignores an empty rectangle, so the first cable sets the reach without pulling
  // in the origin.
  for (const DrawnCable& cable : now) reach = reach.getUnion(CableBounds(cable.a, cable.b, maxY));
  // Turns the reach into pixels of a picture of the given frame. With a frame at (0, 100), scale 2
  // and a reach at (50, 150) sized 100 by 40, the part starts at (100, 100) sized 200 by 80, and
  // with the margin at (98, 98) sized 204 by 84.
  const auto keptOf = [&](juce::Rectangle<int> frame) {
    if (reach.isEmpty()) return juce::Rectangle<int>();
    const int width = std::max(1, static_cast<int>(std::ceil(frame.getWidth() * scale)));
    const int height = std::max(1, static_cast<int>(std::ceil(frame.getHeight() * scale)));
    return ((reach - frame.getPosition().toFloat()) * scale)
        .getSmallestIntegerContainer()
        .expanded(2)
        .getIntersection({0, 0, width, height});
  };
  const auto tooLarge = [](juce::Rectangle<int> part) {
    // Multiplied as double, since the product of two large int sides could overflow. At scale 2 a
    // part of 1000 by 3000 makes 12 million pixels and fits under the limit of 16,777,216, while
    // 1000 by 4500 makes 18 million and does not.
    return static_cast<double>(part.getWidth()) * part.getHeight() > kMostLayerPixels;
  };
  // The picture is one of the whole rack system, so that scrolling or a
  // resized view keeps it; only where the cables reach would make it too
  // large is it one of the part shown.
  juce::Rectangle<int> area = rackSystem.getLocalBounds();
  juce::Rectangle<int> kept = keptOf(area);
  if (tooLarge(kept)) {
    // In this mode the area follows the view, so scrolling makes the comparison below fail and the
    // picture is drawn anew.
    area = shown;
    kept = keptOf(area);
    if (tooLarge(kept)) return false;
  }
  // End points are worked out afresh on each call and compared here, so moved jacks are noticed
  // without cablesDirty, which serves the plugs.
  if (!cableLayer.made || cableLayer.area != area || cableLayer.scale != scale ||
      cableLayer.maxY != maxY || cableLayer.cables != now) {
    if (kept.isEmpty())
      cableLayer.image = {};
    else if (!cableLayer.image.isValid() || cableLayer.image.getWidth() != kept.getWidth() ||
             cableLayer.image.getHeight() != kept.getHeight())
      cableLayer.image = NewLayerImage(kept.getWidth(), kept.getHeight());
    else
      cableLayer.image.clear(cableLayer.image.getBounds());
    if (!kept.isEmpty()) {
      // The kept part's own origin is a whole-pixel shift of the picture's:
      // the strokes land on the same pixels as in a whole picture.
      juce::Graphics layer(cableLayer.image);
      layer.setOrigin(-kept.getPosition());
      // A rack point lands at (point - area origin) * scale - kept origin. With the area at (0,
      // 100), scale 2 and kept at (98, 98), the point (60, 170) goes to (22, 42).
      layer.addTransform(juce::AffineTransform::translation(static_cast<float>(-area.getX()),
                                                            static_cast<float>(-area.getY()))
                             .scaled(scale));
      // Each cable clipped to its own bounds: the renderer sizes a stroke's
      // scan-line table by the clip, which for the whole picture would be
      // as tall as the racks for every stroke.
      for (const DrawnCable& cable : now) {
        const juce::Graphics::ScopedSaveState own(layer);
        layer.reduceClipRegion(
            CableBounds(cable.a, cable.b, maxY).getSmallestIntegerContainer().expanded(1));
        DrawCable(layer, cable.a, cable.b, maxY, *cable.style, cable.strength);
      }
    }
    cableLayer.made = true;
    cableLayer.kept = kept;
    cableLayer.area = area;
    cableLayer.scale = scale;
    cableLayer.maxY = maxY;
    // The list is moved out, so it must not be read after this line.
    cableLayer.cables = std::move(now);
    // Rounded up so that a partly filled last column gets a cell: with a cell side of 32, a width
    // of 100 gives 4 columns. The cells start as unknown because the pixels have just changed, and
    // CableLayerHasInk fills them in when asked.
    cableLayer.inkColumns = (kept.getWidth() + kInkCellSide - 1) / kInkCellSide;
    cableLayer.ink.assign(static_cast<size_t>(cableLayer.inkColumns) *
                              ((kept.getHeight() + kInkCellSide - 1) / kInkCellSide),
                          CableLayer::Ink::kUnknown);
    ++cableLayer.builds;
  }
  if (kept.isEmpty()) return true;
  const juce::Graphics::ScopedSaveState keep(g);
  g.setOpacity(cableOpacity);
  // In squares the repaint reaches, each from its own part of the picture
  // (with a margin for the resampling at a scale): the renderer clips a
  // drawn picture line by line over its whole height, which for scattered
  // small repaints (lamps, meters, a knob) costs far more than their pixels.
  const juce::Rectangle<int> keptInRack =
      (kept.toFloat() / scale + area.getPosition().toFloat()).getSmallestIntegerContainer();
  ForEachClipTile(g, keptInRack.getIntersection(shown), kClipTileSide, [&] {
    // Inside the callback the clip is the current square, so this is that square in picture
    // pixels, cut to the part that is kept.
    const juce::Rectangle<int> source = ((g.getClipBounds() - area.getPosition()).toFloat() * scale)
                                            .getSmallestIntegerContainer()
                                            .expanded(2)
                                            .getIntersection(kept);
    // Most squares a lamp's repaint reaches have no cable in them.
    if (source.isEmpty() || !CableLayerHasInk(source - kept.getPosition())) return;
    // The transform undoes the one used for building: picture pixels are divided by the scale and
    // moved to the area's origin. A source x of 100 at scale 2 with the area at x 30 is drawn at
    // 80.
    g.drawImageTransformed(
        cableLayer.image.getClippedImage(source - kept.getPosition()),
        juce::AffineTransform::translation(static_cast<float>(source.getX()),
                                           static_cast<float>(source.getY()))
            .scaled(1.0f / scale)
            .translated(static_cast<float>(area.getX()), static_cast<float>(area.getY())));
  });
  return true;
}

// Tells whether any cell touched by the part holds a pixel that is not transparent, with the part
// given relative to the kept image. It answers by whole cells, so a yes may come from ink just
// outside the part, which costs a needless draw but loses no cable.
bool RackConnectionHandler::CableLayerHasInk(juce::Rectangle<int> part) {
  part = part.getIntersection(cableLayer.image.getBounds());
  if (part.isEmpty() || cableLayer.inkColumns < 1) return false;
  // The last row is taken from getBottom() - 1 because the bottom edge is exclusive: with a side
  // of 32, a part ending at 64 stops at row 1.
  for (int row = part.getY() / kInkCellSide; row <= (part.getBottom() - 1) / kInkCellSide; ++row) {
    for (int column = part.getX() / kInkCellSide; column <= (part.getRight() - 1) / kInkCellSide;
         ++column) {
      CableLayer::Ink& ink =
          cableLayer.ink[static_cast<size_t>(row) * cableLayer.inkColumns + column];
      if (ink == CableLayer::Ink::kUnknown) {
        const juce::Rectangle<int> cell =
            juce::Rectangle<int>(column * kInkCellSide, row * kInkCellSide, kInkCellSide,
                                 kInkCellSide)
                .getIntersection(cableLayer.image.getBounds());
        const juce::Image::BitmapData pixels(cableLayer.image, cell.getX(), cell.getY(),
                                             cell.getWidth(), cell.getHeight(),
                                             juce::Image::BitmapData::readOnly);
        ink = CableLayer::Ink::kNone;
        // Each cell is scanned once per build, ending at the first pixel with any alpha. The cast
        // to PixelARGB relies on NewLayerImage creating the picture in ARGB format.
        for (int y = 0; y < cell.getHeight() && ink == CableLayer::Ink::kNone; ++y) {
          const auto* line = reinterpret_cast<const juce::PixelARGB*>(pixels.getLinePointer(y));
          for (int x = 0; x < cell.getWidth(); ++x) {
            if (line[x].getAlpha() != 0) {
              ink = CableLayer::Ink::kSome;
              break;
            }
          }
        }
      }
      if (ink == CableLayer::Ink::kSome) return true;
    }
  }
  return false;
}

void RackConnectionHandler::CollectPlugEnds() {
  plugEnds.clear();
  for (const auto& [input, output] : cables) {
    const CableStyle* style = &StyleOf(input, output);
    const juce::Point<float> in = ConnectionPointInRack(input);
    const juce::Point<float> out = ConnectionPointInRack(output);
    // Ends at the same spot share one plug, so an output feeding several inputs is drawn once, in
    // the style of whichever cable the map yields first.
    plugEnds.try_emplace(PlugKey(in.x, in.y), PlugEnd{in.x, in.y, true, style});
    plugEnds.try_emplace(PlugKey(out.x, out.y), PlugEnd{out.x, out.y, false, style});
  }
}

void RackConnectionHandler::SetCableOpacity(float opacity) {
  if (opacity == cableOpacity) return;
  cableOpacity = opacity;
  // The kept picture stays valid, as opacity is applied only while drawing it, so a repaint is
  // enough.
  RepaintRack();
}

void RackConnectionHandler::MarkCablesDirty(bool repaint) {
  // For changes the handler cannot see itself, such as moved jacks: the plug positions are stored
  // and stay as they were until the flag is set.
  cablesDirty = true;
  if (repaint) RepaintRack();
}

void RackConnectionHandler::DrawPlugEnds(juce::Graphics& g) {
  for (const auto& [key, plug] : plugEnds) {
    // The offset of 11.125 is the ring's radius of 8.5 plus 2.625, half of the widest stroke, so a
    // plug is skipped only when its outline misses the repaint too.
    const juce::Rectangle<int> box =
        juce::Rectangle<float>(plug.x - 11.125f, plug.y - 11.125f, 22.75f, 22.75f)
            .getSmallestIntegerContainer();
    if (!g.clipRegionIntersects(box)) continue;
    juce::Image image;
    ImageFactory::GetImage(image, ImageFactory::GetImagePath(),
                           plug.isInputEnd ? plug.style->fullJackImage : plug.style->holeJackImage);
    if (image.isValid()) {
      DrawScaledImage(g, image, plug.x - 8.5f, plug.y - 8.5f, true);
      continue;
    }
    // Drawn when the style's image is not available: the same three stroke widths as a cable, from
    // widest to narrowest.
    const juce::Rectangle<float> ring(plug.x - 8.5f, plug.y - 8.5f, 17.0f, 17.0f);
    g.setColour(juce::Colour(plug.style->outlineColour));
    g.drawEllipse(ring, 5.25f);
    g.setColour(juce::Colour(plug.style->bodyColour));
    g.drawEllipse(ring, 4.25f);
    g.setColour(juce::Colour(plug.style->highlightColour));
    g.drawEllipse(ring, 2.25f);
    if (plug.isInputEnd) {
      g.setColour(juce::Colour(plug.style->bodyColour));
      // The radius 7.375 is 8.5 less half of the 2.25 highlight, so the body colour fills up to
      // the highlight's inner edge.
      g.fillEllipse(plug.x - 7.375f, plug.y - 7.375f, 14.75f, 14.75f);
    } else {
      g.setColour(juce::Colour(kOutputHole));
      // The radius 5.875 is 8.5 less half of the 5.25 outline, so the dark hole ends where the
      // ring begins.
      g.fillEllipse(plug.x - 5.875f, plug.y - 5.875f, 11.75f, 11.75f);
    }
  }
}

void RackConnectionHandler::PaintCables(juce::Graphics& g, bool skipLayer, bool skipHighlights) {
  // At zero opacity the flag stays set, and the plug list is rebuilt by the first paint after the
  // cables become visible again.
  if (cablesDirty && cableOpacity != 0.0f) {
    CollectPlugEnds();
    cablesDirty = false;
  }
  DrawPlugEnds(g);
  if (!rackSystem.getLocalBounds().isEmpty()) {
    // All cables at full strength, dimmed together as one picture: where
    // cables (or the strokes of one cable) overlap, the top one hides the
    // rest as it does undimmed. Only the area being painted is drawn.
    if (!skipLayer && cableOpacity > 0.0f && !DrawCableLayer(g)) {
      // The transparency layer gives the same joint dimming as the kept picture when that one
      // could not be used. Without it, overlapping cables would show through each other.
      if (cableOpacity < 1.0f) g.beginTransparencyLayer(cableOpacity);
      DrawCables(g, false, true, 1.0f);
      if (cableOpacity < 1.0f) g.endTransparencyLayer();
    }
    // Drawn over the dimmed cables at full strength, so the cables of a hovered jack stand out
    // even at zero opacity.
    if (!skipHighlights && hoveredJack != nullptr) DrawCables(g, true, false, 1.0f);
  } else {
    DrawCables(g, false, false, cableOpacity);
  }
  // The pulled cable comes last and lies over the others. It runs from the fixed jack to the last
  // mouse position, in the pull style and undimmed.
  if (state != kIdle && source != nullptr) {
    DrawCable(g, ConnectionPointInRack(source), dragPosition,
              static_cast<float>(rackSystem.getHeight()), kStyles[kPullStyle], 1.0f);
  }
}

}  // namespace QuorvaneGUI
