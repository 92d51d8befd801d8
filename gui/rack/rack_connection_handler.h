#pragma once
// The cable editor of a rack system: the registry of every jack on its panels
// by module and port, the table of cables shown (kept in step with the
// graph's connections), pulling cables from jack to jack with the mouse, the
// jack menu ("Delete Cable"), and the drawing of cables and plugs over the
// panels. Every change of a connection is one undo step of the document.
// GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/controls/connection_handler.h"

namespace QuorvaneGUI {

// Runs draw once for every square of the given side within area that the
// painted region reaches, with the clip narrowed to that square. A picture
// drawn this way under a region of scattered small parts (lamps and meters
// repainting all over the rack) costs in proportion to those parts, not to
// the box around them all.
void ForEachClipTile(juce::Graphics& g, juce::Rectangle<int> area, int side,
                     const std::function<void()>& draw);
// The square side for it, in rack-system units.
inline constexpr int kClipTileSide = 64;

class RackSystem;

// The look of one cable colour: three strokes and the plug bitmaps.
struct CableStyle {
  uint32_t highlightColour;
  uint32_t bodyColour;
  uint32_t outlineColour;
  const char* fullJackImage;  // plug at an input end
  const char* holeJackImage;  // plug at an output end
};

class RackConnectionHandler : public ConnectionHandler {
 public:
  enum State { kIdle = 0, kPullingFromOutput = 1, kPullingFromInput = 2 };

  static constexpr int kStyleCount = 8;
  static constexpr int kPullStyle = 4;
  static const CableStyle kStyles[kStyleCount];

  struct PlugEnd {
    float x = 0.0f;
    float y = 0.0f;
    bool isInputEnd = false;
    const CableStyle* style = nullptr;
  };

  explicit RackConnectionHandler(RackSystem& rackSystem);
  ~RackConnectionHandler() override;

  // ConnectionHandler.
  void StartPullingWire(IOControl* jack, const juce::MouseEvent& e) override;
  void RegisterInput(IOControl* jack) override;
  void RegisterOutput(IOControl* jack) override;
  void JackDestroyed(IOControl* jack) override;
  // Offered only for an input with a cable or an output with cables; the
  // menu's handler holds the jack by a safe pointer.
  void ShowJackMenu(IOControl* jack, int screenX, int screenY) override;
  // "Delete Cable": the jack's cables go as one step "Disconnect Wire".
  void DeleteCables(IOControl* jack) override;
  Quorvane::UndoRedoManager* GetUndoRedoManager() override;
  // Forgets the module's jacks and their cables.
  void RemoveModule(Quorvane::Module* module) override;

  // Mouse listening (the rack system with its children, panels and jacks).
  void mouseEnter(const juce::MouseEvent& e) override;
  void mouseExit(const juce::MouseEvent& e) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void mouseUp(const juce::MouseEvent& e) override;

  // Removes the input's cable from graph and view; returns its output jack,
  // or null (with a message) when the input has none.
  IOControl* Disconnect(IOControl* input);
  // Removes every cable leaving the output.
  void DisconnectOutput(IOControl* output);
  // Ends a pull without connecting: an unplugged cable stays unplugged and is
  // recorded as "Disconnect Wire"; otherwise nothing is recorded.
  void CancelCurrentAction();
  // Rebuilds the cable table from the graph's connections; connections whose
  // jacks are not registered (or of modules the cable view ignores) are left
  // out with a message.
  void ReloadWiresFromPatch();
  // The rack system ends: every table is emptied and jacks or panels dying
  // afterwards leave the handler alone.
  void PrepareForDestruction();

  // The callback of a jack menu: hands the result to the jack when it still
  // exists. The caller owns it.
  static juce::ModalComponentManager::Callback* MakeJackMenuCallback(IOControl* jack);
  // The menu of a jack: "Delete Cable" (item 1) in the rack system's look.
  juce::PopupMenu BuildJackMenu() const;
  // Whether the jack has a cable to delete.
  bool HasCables(IOControl* jack) const;

  // Drawing. The cables at full strength are kept as one picture of the
  // rack system (of the part that shows when that would be too large), at
  // the painting's pixel scale, and drawn from it where the rack system
  // paints: a lamp or meter repainting under cables costs a copy, not the
  // strokes of every cable. Only the part the cables reach is kept and drawn
  // (the rest would be transparent). The picture is made again when a cable,
  // a jack's place or the scale changes; scrolling keeps it. The plug places
  // are collected again after a change of cables or panel places.
  void SetCableOpacity(float opacity);
  float GetCableOpacity() const { return cableOpacity; }
  void MarkCablesDirty(bool repaint);
  void PaintCables(juce::Graphics& g, bool skipLayer, bool skipHighlights);
  // ((in.x + in.y + out.x + out.y) >> 1) & 7 of the jacks' places in their panels.
  static int StyleIndexFor(juce::Point<int> input, juce::Point<int> output);
  // The control point of a cable from a to b in a rack system maxY high.
  static juce::Point<float> ControlPoint(juce::Point<float> a, juce::Point<float> b, float maxY);
  static uint64_t PlugKey(float x, float y);
  // The area a cable from a to b (shadow included) can paint.
  static juce::Rectangle<float> CableBounds(juce::Point<float> a, juce::Point<float> b, float maxY);
  static void DrawCable(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float maxY,
                        const CableStyle& style, float alpha);

  // State, for the rack system and tests.
  int GetState() const { return state; }
  IOControl* GetSource() const { return source; }
  IOControl* GetHoveredJack() const { return hoveredJack; }
  juce::Point<float> GetDragPosition() const { return dragPosition; }
  const std::unordered_map<IOControl*, IOControl*>& GetCables() const { return cables; }
  int GetOutputCableCount(IOControl* output) const;
  IOControl* FindInput(Quorvane::Module* module, const std::string& port,
                       int32_t modulationIndex) const;
  IOControl* FindOutput(Quorvane::Module* module, const std::string& port) const;
  const std::map<uint64_t, PlugEnd>& GetPlugEnds() const { return plugEnds; }
  // The plug places must be collected again before the next paint.
  bool AreCablesDirty() const { return cablesDirty; }
  // A jack's connection point in rack-system coordinates.
  juce::Point<float> ConnectionPointInRack(IOControl* jack) const;
  // How many times the cable picture has been made (tests).
  int GetCableLayerBuilds() const { return cableLayer.builds; }
  // The part of the cable picture kept, in its pixels from the rack system's
  // top left; empty without cables (tests).
  juce::Rectangle<int> GetCableLayerKept() const { return cableLayer.kept; }

 private:
  using OutputKey = std::pair<Quorvane::Module*, std::string>;
  using InputKey = std::tuple<Quorvane::Module*, std::string, int32_t>;

  void FinishPullingWire(const juce::MouseEvent& e);
  // Connects output to input in the graph; true when the graph took it.
  bool ConnectInGraph(IOControl* output, IOControl* input);
  void RecordCable(IOControl* input, IOControl* output);
  void RepaintJack(IOControl* jack);
  void RepaintRack();
  bool IsHighlighted(IOControl* input, IOControl* output) const;
  // Draws the cables (all, or only the highlighted ones).
  void DrawCables(juce::Graphics& g, bool highlightedOnly, bool sameStrengthForHighlighted,
                  float alpha);
  // One cable as drawn: its ends, in rack-system coordinates, and its style.
  struct DrawnCable {
    juce::Point<float> a, b;
    const CableStyle* style;
    float strength;
    bool operator==(const DrawnCable&) const = default;
  };
  std::vector<DrawnCable> CablesToDraw(bool highlightedOnly, bool sameStrengthForHighlighted,
                                       float alpha) const;
  // Draws the cable picture (made again first when out of date) at the
  // cable opacity; false when it cannot be kept (then the cables are drawn
  // directly).
  bool DrawCableLayer(juce::Graphics& g);
  // The part of the rack system its parents show.
  juce::Rectangle<int> ShownArea() const;
  void CollectPlugEnds();
  void DrawPlugEnds(juce::Graphics& g);
  const CableStyle& StyleOf(IOControl* input, IOControl* output) const;
  static juce::Rectangle<int> PullArea(juce::Point<float> end, juce::Point<float> source);

  int state = kIdle;
  bool unpluggedDuringDrag = false;
  IOControl* source = nullptr;
  juce::Point<float> dragPosition;
  float cableOpacity = 1.0f;
  RackSystem& rackSystem;
  IOControl* hoveredJack = nullptr;
  std::unordered_map<IOControl*, IOControl*> cables;  // input -> output
  std::unordered_map<IOControl*, int> outputCableCounts;
  std::map<OutputKey, IOControl*> outputs;
  std::map<InputKey, IOControl*> inputs;
  bool destroying = false;
  std::map<uint64_t, PlugEnd> plugEnds;
  bool cablesDirty = true;
  struct CableLayer {
    bool made = false;
    juce::Image image;          // the kept part, invalid when it is empty
    juce::Rectangle<int> kept;  // picture pixels
    juce::Rectangle<int> area;  // rack-system coordinates
    float scale = 0.0f;         // image pixels per rack-system unit
    float maxY = 0.0f;
    std::vector<DrawnCable> cables;
    int builds = 0;
    // Per square of kInkCellSide image pixels, row by row: whether any pixel
    // is drawn on, found the first time a repaint reaches the square.
    enum class Ink : uint8_t { kUnknown, kNone, kSome };
    std::vector<Ink> ink;
    int inkColumns = 0;
  } cableLayer;
  static constexpr int kInkCellSide = 32;
  // Whether the kept picture has a drawn pixel in part (its own pixels).
  bool CableLayerHasInk(juce::Rectangle<int> part);
};

}  // namespace QuorvaneGUI
