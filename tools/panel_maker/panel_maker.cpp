// The panel maker: reads the panel list (panels.llon), lays each panel's
// controls out on a grid and writes the panel definitions ("<name>.zyq-gui")
// and the bitmaps at twice their display size ("<key>@2x.png"): each panel's
// background and the bitmaps of the controls and cable plugs. Draws with
// JUCE's software renderer; needs no display.
//
//   quorvane_panel_maker <panels.llon> <font folder> <output folder>
//
// writes <output folder>/Modules and <output folder>/Bitmaps.
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include "document/llon.h"

namespace {

namespace fs = std::filesystem;
using zyq::Llon;

// ---------------------------------------------------------------- fonts

struct Fonts {
  juce::Typeface::Ptr bold, medium;
};
// Filled in main before the first Layout, because CellWidth already measures label text with these
// faces.
Fonts gFonts;

juce::Typeface::Ptr LoadTypeface(const fs::path& file) {
  juce::MemoryBlock data;
  // An empty file counts as unreadable. The typeface is built from the file's bytes, so the result
  // does not depend on the fonts installed on the machine.
  if (!juce::File(file.string()).loadFileAsData(data) || data.getSize() == 0)
    throw std::runtime_error("cannot read font " + file.string());
  return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
}

juce::Font Bold(float height) {
  return juce::Font(gFonts.bold).withHeight(height);
}
juce::Font Medium(float height) {
  return juce::Font(gFonts.medium).withHeight(height);
}

// ---------------------------------------------------------------- colours

const juce::Colour kPanelTop(0xff34373c);
const juce::Colour kPanelBottom(0xff26282c);
// Text on the dark panel face; kPlateText is its counterpart on the light plate behind output
// jacks.
const juce::Colour kLabel(0xffd6dade);
const juce::Colour kTitle(0xfff2f2f2);
const juce::Colour kPlate(0xffc9ccd0);
const juce::Colour kPlateText(0xff1c1d20);
// Shared by the line under the title, the rings of orange jacks and the bar on a pressed key.
const juce::Colour kAccent(0xffe08a2e);

// ---------------------------------------------------------------- model

struct Entry {
  // The type decides size, row and drawing. The link tells output jacks from inputs and picks out
  // the placeholder that gets resonator cells.
  std::string type, link, label;
  // Keeps a mod of 0 apart from no mod at all; Definition writes the field only when this is set.
  bool hasMod = false;
  int mod = 0;
  // Not used by layout or drawing, just carried through to the definition.
  std::vector<float> values;
  int w = 0, h = 0;     // size asked for (displays, placeholders, invisible buttons)
  bool newRow = false;  // starts a row of its own
  // Layout result, panel coordinates: the control's frame.
  juce::Rectangle<float> frame;
};

// The order of the entries is the order in which rows fill and in which the definition lists them.
// Layout keeps pointers into this vector, so it must not grow while a layout is running.
struct Panel {
  std::string name, module, unit, title;
  int width = 0, height = 0;
  // Height of a band across the middle of the panel kept free of controls,
  // where the panel class centres a sub-panel (the keyboard's key strip).
  int middleBand = 0;
  // Jacks per row, stacked inputs over outputs (lining them up with columns
  // of controls above); 0 lets the maker choose.
  int jackColumns = 0;
  std::vector<Entry> entries;
};

std::string Text(Llon& table, const char* key) {
  // A value that is not a string reads as empty text rather than as an error.
  Llon& v = table[key];
  return v.type == Llon::kString ? v.text : std::string();
}
int Number(Llon& table, const char* key, int fallback = 0) {
  Llon& v = table[key];
  // Drops the fraction: 16.7 becomes 16.
  return v.type == Llon::kNumber ? static_cast<int>(v.number) : fallback;
}

// Turns the list into panels without frames. Fields of the wrong type fall back to empty or 0; a
// file that cannot be opened throws, which ends the run in main.
std::vector<Panel> ReadPanels(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  Llon root = Llon::Deserialize(text.str());
  std::vector<Panel> panels;
  for (std::size_t i = 0; i < root.GetTableSize(); ++i) {
    Llon& p = root[i];
    Panel panel;
    panel.name = Text(p, "name");
    panel.module = Text(p, "module");
    panel.unit = Text(p, "unit");
    panel.title = Text(p, "title");
    panel.width = Number(p, "width");
    panel.middleBand = Number(p, "middleBand");
    panel.jackColumns = Number(p, "jackColumns");
    // The unit fixes the height. A "strip" is given 0 here and gets its real width and height from
    // LayoutStrip.
    panel.height = panel.unit == "one" ? 138 : panel.unit == "tall" ? 345 : 0;
    Llon& controls = p["controls"];
    for (std::size_t c = 0; c < controls.GetTableSize(); ++c) {
      Llon& e = controls[c];
      Entry entry;
      entry.type = Text(e, "type");
      entry.link = Text(e, "link");
      entry.label = Text(e, "label");
      // Asks for the type first, so that a mod of 0 in the list still sets hasMod.
      if (e["mod"].type == Llon::kNumber) {
        entry.hasMod = true;
        entry.mod = static_cast<int>(e["mod"].number);
      }
      if (e["values"].type == Llon::kTable) entry.values = e["values"].ToFloatVector();
      entry.w = Number(e, "w");
      entry.h = Number(e, "h");
      // Only a real boolean true counts; a number 1 does not start a row.
      entry.newRow = e["newRow"].type == Llon::kBoolean && e["newRow"].boolean;
      panel.entries.push_back(entry);
    }
    panels.push_back(std::move(panel));
  }
  return panels;
}

// ---------------------------------------------------------------- control kinds

bool StartsWith(const std::string& s, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the string is
  // not scanned.
  return s.rfind(prefix, 0) == 0;
}
bool IsJack(const Entry& e) {
  return StartsWith(e.type, "jack-");
}
bool IsOutput(const Entry& e) {
  // Goes by the link, not the type: the same jack types serve as inputs and outputs.
  return StartsWith(e.link, "out");
}
bool IsKnob(const Entry& e) {
  // Searches the whole name, since the word stands in the middle of "3x-knob-modern" and at the
  // end of "2x-effect-knob".
  return e.type.find("knob") != std::string::npos;
}
bool IsLed(const Entry& e) {
  return StartsWith(e.type, "led-");
}
bool IsKey(const Entry& e) {
  return e.type == "white-key" || e.type == "black-key";
}

// The frame size of a control, as the control factory makes it.
juce::Point<int> FrameSize(const Entry& e) {
  // These must agree with the faces drawn in ControlBitmaps, for example 42 for the big play
  // button and 22 for a key. The background is drawn around the frame and the bitmap's face has to
  // land on it.
  const std::map<std::string, int> square = {{"3x-knob-modern", 38},
                                             {"3x-knob-vintage", 38},
                                             {"2x-knob-modern", 28},
                                             {"2x-knob-vintage", 28},
                                             {"2x-effect-knob", 29},
                                             {"1x-knob-light-grey", 16},
                                             {"1x-knob-dark-grey", 16},
                                             {"jack-orange", 16},
                                             {"jack-blue", 16},
                                             {"jack-grey", 16},
                                             {"led-red", 10},
                                             {"led-orange", 10},
                                             {"led-green", 10},
                                             {"led-2d", 10},
                                             {"push-button-green", 16},
                                             {"push-button-orange", 16},
                                             {"play-button-green-big", 42},
                                             {"play-button-green-small", 34},
                                             {"white-key", 22},
                                             {"black-key", 22}};
  if (auto it = square.find(e.type); it != square.end()) return {it->second, it->second};
  // The one fixed size that is not square, so it stands outside the table.
  if (StartsWith(e.type, "mini-level-")) return {6, 16};
  // Other types take the size from the list. The minimum of 4 keeps an entry without w and h from
  // getting an empty frame.
  return {std::max(e.w, 4), std::max(e.h, 4)};
}

// Rows of the upper part: controls of one class share a row.
int RowClass(const Entry& e) {
  // Only equality of two classes matters, not their order. Knobs add their diameter, so 38-point
  // knobs (class 48) and 28-point knobs (class 38) do not share a row where classes are kept
  // apart.
  if (e.type == "placeholder") return 0;
  if (StartsWith(e.type, "text-display")) return 1;
  if (IsKnob(e)) return 10 + FrameSize(e).x;
  if (IsLed(e) || StartsWith(e.type, "mini-level-")) return 2;
  return 3;  // buttons (and jacks standing in the rows)
}

constexpr float kLabelHeight = 9.0f;
// Used both to measure in CellWidth and to draw in DrawBackground; the two have to agree, or
// labels would outgrow their cells.
constexpr float kLedLabelSize = 6.5f;
constexpr float kJackLabelSize = 7.0f;
// Margin at the left and right edge: a panel 90 wide has 84 points for its controls.
constexpr float kSide = 3.0f;

// The width a control needs in a row, including its label and free space around it. Layout uses it
// to break rows and PlaceRows to share out the width, so both must see the same value.
float CellWidth(const Entry& e) {
  const float w = static_cast<float>(FrameSize(e).x);
  float label = 0.0f;
  if (IsLed(e)) {
    if (!e.label.empty()) label = Medium(kLedLabelSize).getStringWidthFloat(e.label) + 3.0f;
    // An LED 10 wide takes 18 points, or more if its label plus 3 is wider.
    return std::max(w + 8.0f, label);
  }
  if (!e.label.empty()) label = Medium(8.0f).getStringWidthFloat(e.label) + 2.0f;
  // Buttons keep room for their bezel.
  const bool button = !IsKnob(e) && !IsJack(e) && !IsKey(e) && e.type != "placeholder" &&
                      !StartsWith(e.type, "text-display");
  // Big knobs keep room for their scale.
  const float margin = w < 20 ? (button ? 8.0f : 4.0f) : IsKnob(e) ? 12.0f : 8.0f;
  // Without a label, a 38-point knob takes 38 + 12 = 50 points, a 16-point knob 20 and a 16-point
  // push button 24. A longer label widens the cell.
  return std::max(w + margin, label);
}
// The height of a row cell with its label. A labelled 38-point knob needs 38 + 8 + 13 = 59 points,
// the 8 being for the scale around it; a labelled 16-point button needs 29.
float CellHeight(const Entry& e) {
  const float h = static_cast<float>(FrameSize(e).y);
  const bool knob = IsKnob(e) && FrameSize(e).x > 20;
  if (IsLed(e)) return h + (e.label.empty() ? 4.0f : 11.0f);
  return h + (knob ? 8.0f : 0.0f) + (e.label.empty() ? 4.0f : kLabelHeight + 4.0f);
}

// ---------------------------------------------------------------- layout

int TitleHeight(const Panel& p) {
  // Gives 16 for a one-unit panel (138 high) and 25 for a tall one (345 high).
  return p.height < 321 ? 16 : 25;
}

void LayoutStrip(Panel& p) {
  // A key strip: white keys in a row, black keys above between them.
  const float pitch = 24.0f;
  // Whites are counted first because the panel's width follows from their number.
  int whites = 0;
  for (const Entry& e : p.entries)
    if (e.type == "white-key") ++whites;
  // Replaces any width from the list: 15 white keys give 15 * 24 + 8 = 368, with 4 points left at
  // each end.
  p.width = static_cast<int>(whites * pitch) + 8;
  p.height = 62;
  // Number of white keys passed so far. Black keys take their place from it, so the entries must
  // stand in playing order.
  int white = 0;
  for (Entry& e : p.entries) {
    if (e.type == "white-key") {
      e.frame = {4.0f + white * pitch + 1.0f, 34.0f, 22.0f, 22.0f};
      ++white;
    } else {
      // Centres the key on the border between the last white key and the next. After one white key
      // it spans 17 to 39, centre 28, midway between the whites at 5 to 27 and 29 to 51.
      e.frame = {4.0f + white * pitch - 11.0f, 6.0f, 22.0f, 22.0f};
    }
  }
}

// The items point into the panel's entries, so placing a row writes the frames there. The height
// is that of the tallest cell.
struct Row {
  std::vector<Entry*> items;
  float height = 0.0f;
};

void PlaceRows(const Panel& p, std::vector<Row>& rows, float top, float bottom);

// Sets the frame of each entry, which Definition and DrawBackground then read. Controls are
// gathered into rows in list order, the jacks are packed into a band at the bottom, and PlaceRows
// spreads the rows over what is left. The jack band comes before the placing because its height
// decides where the rows must end.
void Layout(Panel& p) {
  if (p.unit == "strip") return LayoutStrip(p);
  const float W = static_cast<float>(p.width);
  const float top = static_cast<float>(TitleHeight(p)) + 4.0f;
  const bool oneUnit = p.unit == "one";
  // Ends at 136 on a one-unit panel and 335 on a tall one, where the last points hold the small
  // line of text that DrawBackground puts at the foot.
  const float bottom = static_cast<float>(p.height) - (oneUnit ? 2.0f : 10.0f);

  std::vector<Row> rows;
  std::vector<Entry*> inputs, outputs;
  for (Entry& e : p.entries) {
    // A panel split by a middle band has no room for a jack band at the
    // bottom: its jacks stand in the rows, among the buttons.
    if (IsJack(e) && p.middleBand == 0) {
      (IsOutput(e) ? outputs : inputs).push_back(&e);
      continue;
    }
    // Width already taken in the current row, added up again for each control.
    float used = 0.0f;
    if (!rows.empty()) {
      for (Entry* x : rows.back().items) used += CellWidth(*x);
    }
    // Tall panels, and panels split by a middle band, give each class of
    // control its own rows; other one-unit panels have no room for that.
    const bool newClass = (p.unit == "tall" || p.middleBand > 0) && !rows.empty() &&
                          RowClass(*rows.back().items.front()) != RowClass(e);
    // The first control opens the first row, so rows.back() is valid below. A control wider than
    // the panel still gets a row, and the next control then starts another.
    if (rows.empty() || newClass || e.newRow || used + CellWidth(e) > W - 2 * kSide)
      rows.push_back({});
    rows.back().items.push_back(&e);
    // One-unit panels give up 2 points per row: a 59-point knob cell counts as 57.
    rows.back().height = std::max(rows.back().height, CellHeight(e) - (oneUnit ? 2.0f : 0.0f));
  }

  // Jacks: inputs on the left, outputs on the right, as few rows as fit.
  // Side by side when that takes no more rows than inputs above outputs.
  // A jack's cell is at least as wide as its label, so labels never touch.
  float jackPitch = 21.0f;
  // Holds the 3 points above a jack, its 16-point frame, 1 point of space and the 7-point label,
  // with a little left over.
  const float jackRowHeight = 30.0f;
  for (const std::vector<Entry*>* side : {&inputs, &outputs}) {
    for (const Entry* e : *side) {
      const float label = Medium(kJackLabelSize).getStringWidthFloat(e->label) + 4.0f;
      // The widest label sets one pitch for inputs and outputs alike. The cap at half the usable
      // width keeps a very long label from forcing a single column.
      jackPitch = std::max(jackPitch, std::min(label, (W - 2 * kSide) / 2.0f));
    }
  }
  // As many columns as fit, but at least one: 84 usable points at a pitch of 24 give 3.
  const int columns = p.jackColumns > 0
                          ? p.jackColumns
                          : std::max(1, static_cast<int>((W - 2 * kSide) / jackPitch));
  const int ni = static_cast<int>(inputs.size()), no = static_cast<int>(outputs.size());
  // Division rounded up: 5 jacks in 2 columns take 3 rows. It is also used the other way round,
  // with a number of rows in place of c, to get the columns needed.
  const auto rowsOf = [&](int n, int c) { return c > 0 ? (n + c - 1) / c : 0; };
  const int stackedRows = rowsOf(ni, columns) + rowsOf(no, columns);
  int sideRows = 0;
  if (ni > 0 && no > 0 && columns >= 2 && p.jackColumns == 0) {
    // Looks for the smallest number of rows in which the input columns and output columns fit next
    // to each other. With 3 inputs, 1 output and 4 columns, stacking takes 2 rows, but one row
    // already holds 3 + 1. If nothing smaller fits, the loop ends at stackedRows and the jacks are
    // stacked.
    for (sideRows = 1; sideRows < stackedRows; ++sideRows) {
      if (rowsOf(ni, sideRows) + rowsOf(no, sideRows) <= columns) break;
    }
  }
  const bool sideBySide =
      ni > 0 && no > 0 && columns >= 2 && p.jackColumns == 0 && sideRows < stackedRows;
  // Without jacks this is 0, so the band has no height and the rows may reach down to bottom.
  const int jackRows = sideBySide ? sideRows : stackedRows;
  const float jackTop = bottom - jackRows * jackRowHeight;
  // A given number of columns fills the whole width. Otherwise jacks spread to at least 29.4
  // points apart, but no further than an even share: with 84 points, 3 columns and a jackPitch of
  // 24 the result is 28.
  const float pitch = p.jackColumns > 0 ? (W - 2 * kSide) / static_cast<float>(columns)
                                        : std::min(std::max(jackPitch, 21.0f * 1.4f),
                                                   (W - 2 * kSide) / static_cast<float>(columns));
  // Gives the jacks of one kind their frames, row by row from firstRow. Captures pitch, jackTop
  // and sideBySide by reference, so those must be settled before it is called.
  auto placeJacks = [&](std::vector<Entry*>& jacks, bool right, int firstRow, int perRow) {
    if (jacks.empty()) return;
    const int count = static_cast<int>(jacks.size());
    for (int i = 0; i < count; ++i) {
      const int r = i / perRow, c = i % perRow;
      const int inRow = std::min(perRow, count - r * perRow);
      // Side by side, the right-hand block starts where its last column will end at the right
      // margin.
      float x0 = right ? W - kSide - perRow * pitch : kSide;
      // Stacked rows are centred one by one, so a short last row sits in the middle. A single jack
      // on a 90-point panel at pitch 28 starts at 31, has its centre at 45 and its frame at 37.
      if (!sideBySide) x0 = (W - inRow * pitch) / 2.0f;
      const float cx = x0 + (c + 0.5f) * pitch;
      jacks[static_cast<std::size_t>(i)]->frame = {
          std::round(cx - 8.0f), jackTop + static_cast<float>(firstRow + r) * jackRowHeight + 3.0f,
          16.0f, 16.0f};
    }
  };
  if (sideBySide) {
    // Jacks per row is the count divided by jackRows, rounded up: the same columns the search
    // above found to fit.
    placeJacks(inputs, false, 0, rowsOf(ni, jackRows) > 0 ? (ni + jackRows - 1) / jackRows : 1);
    placeJacks(outputs, true, 0, (no + jackRows - 1) / jackRows);
  } else {
    placeJacks(inputs, false, 0, columns);
    // The outputs start below the last row of inputs, or in the first row when there are none.
    placeJacks(outputs, false, rowsOf(ni, columns), columns);
  }

  // Rows fill the space above the jacks, spread evenly. With a middle
  // band, the first rows that fit go above it and the others below.
  std::vector<Row> upper;
  float areaTop = top;
  float areaBottom = jackTop;
  if (p.middleBand > 0) {
    // Centred on the full height, title included. A band of 65 on a tall panel runs from 140 to
    // 205, and with top at 29 the rows above it may use 111 points.
    const float bandTop = static_cast<float>(p.height - p.middleBand) / 2.0f;
    float used = 0.0f;
    std::size_t above = 0;
    // Stops at the first row that does not fit, even if a later one would, so the order of the
    // list is kept from top to bottom.
    while (above < rows.size() && used + rows[above].height <= bandTop - top) {
      used += rows[above].height;
      ++above;
    }
    upper.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(above));
    // The rows above are copied before this removes them; both lists hold pointers to the same
    // entries, so nothing is lost.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(above));
    // PlaceRows holds back 2 points at its lower end. Adding them here lets rows that fit exactly
    // in the loop above also pass its height check.
    PlaceRows(p, upper, top, bandTop + 2.0f);
    areaTop = bandTop + static_cast<float>(p.middleBand);
  }
  PlaceRows(p, rows, areaTop, areaBottom);
}

// Places rows between two heights, the spare height shared evenly.
void PlaceRows(const Panel& p, std::vector<Row>& rows, float top, float bottom) {
  const float W = static_cast<float>(p.width);
  float content = 0.0f;
  for (const Row& r : rows) content += r.height;
  const float space = bottom - top - 2.0f;
  // A warning, not an error: the run goes on with a gap of 0, and the rows may then reach past the
  // lower limit.
  if (content > space)
    std::fprintf(stderr, "panel maker: %s: controls need %.0f points, %.0f available\n",
                 p.name.c_str(), content, space);
  // One gap more than there are rows, above, between and below them: 30 spare points and 2 rows
  // give 10 each. The extra one also avoids dividing by zero when there are no rows.
  const float gap = std::max(0.0f, (space - content) / (static_cast<float>(rows.size()) + 1.0f));
  float y = top + gap;
  for (Row& r : rows) {
    // Cells as wide as their controls need, the spare width shared evenly.
    float used = 0.0f;
    for (Entry* e : r.items) used += CellWidth(*e);
    // Layout puts a control in a row as it creates it, so the size is not 0. For a single control
    // wider than the panel the share is negative, which shrinks its cell to the usable width and
    // keeps it centred.
    const float spare = (W - 2 * kSide - used) / static_cast<float>(r.items.size());
    float x = kSide;
    for (Entry* item : r.items) {
      Entry& e = *item;
      const juce::Point<int> size = FrameSize(e);
      const float cell = CellWidth(e) + spare;
      // Two 28-point knobs without labels on a 90-point panel: cells of 40 plus 2 spare each,
      // centres at 24 and 66, frames at 10 and 52.
      const float cx = x + cell / 2.0f;
      x += cell;
      const bool bigKnob = IsKnob(e) && size.x > 20;
      // Whole points, because the definition stores integers and the drawn background has to match
      // them. Big knobs start lower, to leave room for the ticks drawn outside the frame.
      e.frame = {std::round(cx - size.x / 2.0f), std::round(y + (bigKnob ? 4.0f : 2.0f)),
                 static_cast<float>(size.x), static_cast<float>(size.y)};
    }
    y += r.height + gap;
  }
}

// ---------------------------------------------------------------- drawing

// Where the labels of the panel being drawn went, in panel coordinates: the
// text's width by the height of its font (written to labels.llon so the tests
// can check that no two labels touch and none leaves its panel).
struct LabelBox {
  std::string text;
  juce::Rectangle<float> box;
};
// Filled by DrawLabel as a side effect. main empties it before drawing a panel and reads it right
// after.
std::vector<LabelBox> gLabels;

// cx is the middle of the text and y its top edge. An empty text draws nothing and is not recorded
// either.
void DrawLabel(juce::Graphics& g, const std::string& text, float cx, float y, juce::Colour colour,
               float height = 8.0f) {
  if (text.empty()) return;
  const juce::Font font = Medium(height);
  const juce::String label = juce::String::fromUTF8(text.c_str());
  // The box is as wide as the text, so no label is ever cut short.
  const float width = std::ceil(font.getStringWidthFloat(label));
  const juce::Rectangle<float> box(cx - width / 2.0f, y, width, font.getHeight());
  gLabels.push_back({text, box});
  g.setColour(colour);
  g.setFont(font);
  // Drawn in a box 2 points wider than the recorded one, so that rounding in the text layout
  // cannot drop the last letter.
  g.drawText(label, box.withSizeKeepingCentre(width + 2.0f, box.getHeight()),
             juce::Justification::centredTop, false);
}

// Paints the unmoving part of a knob from back to front: scale, shadow, skirt, cap and rim. It
// draws no mark for the knob's position.
void DrawKnobBody(juce::Graphics& g, const Entry& e) {
  const juce::Rectangle<float> f = e.frame;
  const float d = f.getWidth();
  const juce::Point<float> c = f.getCentre();
  const bool small = d < 20;
  // Scale: ticks from -150 to +150 degrees.
  if (!small) {
    g.setColour(kLabel.withAlpha(0.55f));
    // The ticks lie from 2 to 4.5 points outside the frame; the margins in CellWidth and
    // CellHeight leave space for them.
    const float r0 = d / 2 + 2.0f, r1 = d / 2 + 4.5f;
    for (int i = 0; i <= 10; ++i) {
      // Angles run clockwise from straight up, hence sine for x and minus cosine for y. Tick 0 is
      // at -150 degrees, tick 5 at the top and tick 10 at +150; these three are drawn thicker.
      const float a = juce::degreesToRadians(-150.0f + 30.0f * i);
      const float s = std::sin(a), co = std::cos(a);
      g.drawLine(c.x + r0 * s, c.y - r0 * co, c.x + r1 * s, c.y - r1 * co,
                 (i == 0 || i == 5 || i == 10) ? 1.2f : 0.7f);
    }
  }
  // Shadow, skirt and cap.
  g.setColour(juce::Colours::black.withAlpha(0.45f));
  g.fillEllipse(f.translated(0.8f, 1.6f));
  const bool light = e.type == "1x-knob-light-grey";
  const juce::Colour base = light                        ? juce::Colour(0xffc4c6c9)
                            : e.type == "2x-effect-knob" ? juce::Colour(0xff494949)
                                                         : juce::Colour(0xff2c2e32);
  juce::ColourGradient skirt(base.brighter(0.35f), c.x, f.getY(), base.darker(0.4f), c.x,
                             f.getBottom(), false);
  g.setGradientFill(skirt);
  g.fillEllipse(f);
  if (!small) {
    // Takes 16 percent off each side: a 38-point knob has a cap of about 25.8 points.
    const juce::Rectangle<float> cap = f.reduced(d * 0.16f);
    juce::ColourGradient top(base.brighter(0.2f), c.x, cap.getY(), base.darker(0.15f), c.x,
                             cap.getBottom(), false);
    g.setGradientFill(top);
    g.fillEllipse(cap);
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.drawEllipse(cap, 0.6f);
  }
  g.setColour(juce::Colours::black.withAlpha(0.6f));
  g.drawEllipse(f, 0.6f);
}

// Drawn from the centre with fixed radii that suit the 16-point frame of the jack types; the
// frame's size is not looked at.
void DrawJackSocket(juce::Graphics& g, const Entry& e) {
  const juce::Point<float> c = e.frame.getCentre();
  // Audio jacks wear the accent; control voltages silver, MIDI dark grey.
  const juce::Colour ring = e.type == "jack-orange" ? kAccent
                            : e.type == "jack-blue" ? juce::Colour(0xffc4c8cc)
                                                    : juce::Colour(0xff6a6e73);
  g.setColour(juce::Colours::black.withAlpha(0.4f));
  g.fillEllipse(c.x - 7.5f, c.y - 6.5f, 15.0f, 15.0f);
  // Hex nut.
  juce::Path nut;
  for (int i = 0; i < 6; ++i) {
    // Corners at 30, 90, 150 degrees and so on: the nut points up and down and has upright sides
    // left and right.
    const float a = juce::MathConstants<float>::pi / 3.0f * i + juce::MathConstants<float>::pi / 6;
    const juce::Point<float> pt(c.x + 7.2f * std::cos(a), c.y + 7.2f * std::sin(a));
    if (i == 0)
      nut.startNewSubPath(pt);
    else
      nut.lineTo(pt);
  }
  nut.closeSubPath();
  juce::ColourGradient metal(juce::Colour(0xffd8dbde), c.x, c.y - 7, juce::Colour(0xff8a8e93), c.x,
                             c.y + 7, false);
  g.setGradientFill(metal);
  g.fillPath(nut);
  g.setColour(ring);
  g.drawEllipse(c.x - 5.2f, c.y - 5.2f, 10.4f, 10.4f, 1.4f);
  g.setColour(juce::Colour(0xff0c0c0d));
  g.fillEllipse(c.x - 3.6f, c.y - 3.6f, 7.2f, 7.2f);
}

void DrawLedSocket(juce::Graphics& g, const Entry& e) {
  const juce::Rectangle<float> f = e.frame;
  g.setColour(juce::Colour(0xff121314));
  g.fillEllipse(f.expanded(1.0f));
  // Dark tints for the unlit lens; the bright lamps are bitmaps of their own, made in
  // ControlBitmaps. Types not named here get the green tint.
  juce::Colour lens = e.type == "led-red"      ? juce::Colour(0xff4a1a1a)
                      : e.type == "led-orange" ? juce::Colour(0xff4a3418)
                      : e.type == "led-2d"     ? juce::Colour(0xff1e2c3a)
                                               : juce::Colour(0xff1c3a1a);
  g.setColour(lens);
  g.fillEllipse(f.reduced(1.0f));
  g.setColour(juce::Colours::white.withAlpha(0.18f));
  g.fillEllipse(f.getX() + 2.5f, f.getY() + 2.0f, 3.0f, 2.0f);
}

void DrawButtonBezel(juce::Graphics& g, const Entry& e) {
  const juce::Rectangle<float> f = e.frame;
  g.setColour(juce::Colour(0xff141516));
  // This type has its green face painted into the background itself, as ControlBitmaps makes no
  // bitmap by that name. Other buttons get only the dark disc, which shows as a ring around their
  // face.
  if (e.type == "push-button-invisible") {
    g.fillEllipse(f.expanded(2.0f));
    juce::ColourGradient green(juce::Colour(0xff3fae4a), f.getCentreX(), f.getY(),
                               juce::Colour(0xff1f6e2a), f.getCentreX(), f.getBottom(), false);
    g.setGradientFill(green);
    g.fillEllipse(f);
  } else {
    g.fillEllipse(f.expanded(2.0f));  // a thin ring, so buttons in a row stay apart
  }
}

void DrawDisplayBox(juce::Graphics& g, const Entry& e) {
  // The lit area reaches 1 point beyond the control's frame and the dark border another point
  // beyond that.
  const juce::Rectangle<float> f = e.frame.expanded(1.0f);
  g.setColour(juce::Colour(0xff101112));
  g.fillRoundedRectangle(f.expanded(1.0f), 2.5f);
  juce::ColourGradient lcd(juce::Colour(0xffc7d6b4), f.getCentreX(), f.getY(),
                           juce::Colour(0xffaebf99), f.getCentreX(), f.getBottom(), false);
  g.setGradientFill(lcd);
  g.fillRoundedRectangle(f, 2.0f);
}

void DrawPlaceholder(juce::Graphics& g, const Panel& p, const Entry& e) {
  const juce::Rectangle<float> f = e.frame;
  // Six cells of 23 points with 1 point at each end need a frame 140 wide; the positions are fixed
  // and do not follow the frame's width. The cell names go through DrawLabel and so are recorded
  // like other labels.
  if (e.link == "display") {  // six resonator cells
    g.setColour(juce::Colour(0xff101112));
    g.fillRoundedRectangle(f, 2.0f);
    const char* names[] = {"Str", "Tube", "Bar", "Bell", "Plate", "Drum"};
    for (int i = 0; i < 6; ++i) {
      const juce::Rectangle<float> cell(f.getX() + 1 + 23.0f * i, f.getY() + 1, 23.0f, 25.0f);
      g.setColour(juce::Colour(0xff1f2a2c));
      g.fillRect(cell.reduced(0.5f));
      DrawLabel(g, names[i], cell.getCentreX(), cell.getY() + 8.0f, kLabel, 7.0f);
    }
    return;
  }
  g.setColour(juce::Colour(0xff101112));
  g.fillRoundedRectangle(f, 2.0f);
  g.setColour(juce::Colour(0xff3a3d42));
  g.drawRoundedRectangle(f, 2.0f, 0.8f);
  (void)p;
}

void DrawOutputPlate(juce::Graphics& g, const std::vector<const Entry*>& outputs) {
  // Without outputs there is no plate, and front() below needs at least one.
  if (outputs.empty()) return;
  juce::Rectangle<float> box = outputs.front()->frame;
  for (const Entry* e : outputs) box = box.getUnion(e->frame);
  // A negative trim adds 11 points at the bottom, enough to put the jack labels on the plate too.
  // A single 16-point jack gets a plate of 26 by 33.
  box = box.withTrimmedBottom(-11.0f).expanded(5.0f, 3.0f);
  g.setColour(kPlate);
  g.fillRoundedRectangle(box, 3.0f);
}

void DrawScrew(juce::Graphics& g, float cx, float cy) {
  g.setColour(juce::Colour(0xff1a1b1d));
  g.fillEllipse(cx - 3.2f, cy - 3.2f, 6.4f, 6.4f);
  juce::ColourGradient metal(juce::Colour(0xffb8bcc0), cx, cy - 3, juce::Colour(0xff6a6e73), cx,
                             cy + 3, false);
  g.setGradientFill(metal);
  g.fillEllipse(cx - 2.6f, cy - 2.6f, 5.2f, 5.2f);
  g.setColour(juce::Colour(0xff3a3c40));
  g.drawLine(cx - 1.8f, cy, cx + 1.8f, cy, 0.8f);
}

// Needs the frames from Layout. Paints the face and title first, then the output plate, then the
// controls, so that the jacks lie on the plate. Labels drawn on the way are added to gLabels.
juce::Image DrawBackground(const Panel& p) {
  juce::Image image(juce::Image::ARGB, p.width * 2, p.height * 2, true);
  juce::Graphics g(image);
  // Lets the drawing below use panel points while the image has two pixels for each.
  g.addTransform(juce::AffineTransform::scale(2.0f));
  const float W = static_cast<float>(p.width), H = static_cast<float>(p.height);
  juce::ColourGradient face(kPanelTop, 0, 0, kPanelBottom, 0, H, false);
  g.setGradientFill(face);
  g.fillRect(0.0f, 0.0f, W, H);
  // Light edges at the top and left, dark ones at the right and bottom, make the panel look
  // raised.
  g.setColour(juce::Colours::white.withAlpha(0.10f));
  g.drawLine(0.0f, 0.5f, W, 0.5f, 1.0f);
  g.drawLine(0.5f, 0.0f, 0.5f, H, 1.0f);
  g.setColour(juce::Colours::black.withAlpha(0.55f));
  g.drawLine(W - 0.5f, 0.0f, W - 0.5f, H, 1.0f);
  g.drawLine(0.0f, H - 0.5f, W, H - 0.5f, 1.0f);

  if (p.unit != "strip") {
    const float t = static_cast<float>(TitleHeight(p));
    g.setColour(kAccent);
    g.fillRect(4.0f, t - 2.0f, W - 8.0f, 1.0f);
    g.setColour(kTitle);
    float size = p.height < 321 ? 9.5f : 11.0f;
    juce::Font font = Bold(size);
    // Shrinks in half-point steps until the title fits between the screws, 11 points being kept at
    // each side. It stops at size 7 even if the title is still too wide.
    while (font.getStringWidthFloat(juce::String::fromUTF8(p.title.c_str())) > W - 22 && size > 7)
      font = Bold(size -= 0.5f);
    g.setFont(font);
    g.drawText(juce::String::fromUTF8(p.title.c_str()), juce::Rectangle<float>(0, 0, W, t - 2.0f),
               juce::Justification::centred, false);
    if (W >= 90) {
      DrawScrew(g, 7.0f, t / 2 - 1);
      DrawScrew(g, W - 7.0f, t / 2 - 1);
    }
    // Alpha 0 makes the foot text invisible on one-unit panels, whose controls may come down to 2
    // points from the edge.
    g.setColour(kLabel.withAlpha(p.unit == "one" ? 0.0f : 0.35f));
    g.setFont(Bold(6.0f));
    g.drawText("RK-3", juce::Rectangle<float>(0, H - 9, W, 8), juce::Justification::centred, false);
  }

  std::vector<const Entry*> outputs;
  for (const Entry& e : p.entries)
    if (IsJack(e) && IsOutput(e)) outputs.push_back(&e);
  // Must come before the loop, or the plate would cover the jacks and their labels.
  DrawOutputPlate(g, outputs);

  for (const Entry& e : p.entries) {
    const juce::Point<float> c = e.frame.getCentre();
    if (IsKnob(e)) {
      DrawKnobBody(g, e);
      // The lowest ticks of a 38-point knob end about 1.4 points below its frame, so a label 4
      // points down clears them.
      DrawLabel(g, e.label, c.x, e.frame.getBottom() + (e.frame.getWidth() > 20 ? 4.0f : 1.5f),
                kLabel);
    } else if (IsJack(e)) {
      DrawJackSocket(g, e);
      // Outputs stand on the light plate and need dark text.
      DrawLabel(g, e.label, c.x, e.frame.getBottom() + 1.0f, IsOutput(e) ? kPlateText : kLabel,
                kJackLabelSize);
    } else if (IsLed(e)) {
      DrawLedSocket(g, e);
      DrawLabel(g, e.label, c.x, e.frame.getBottom() + 1.5f, kLabel, kLedLabelSize);
    } else if (StartsWith(e.type, "mini-level-")) {
      g.setColour(juce::Colour(0xff101112));
      g.fillRect(e.frame.expanded(1.0f));
    } else if (StartsWith(e.type, "text-display")) {
      DrawDisplayBox(g, e);
    } else if (e.type == "placeholder") {
      DrawPlaceholder(g, p, e);
      // The label goes above the frame here, so it is the space over a placeholder that has to be
      // free.
      DrawLabel(g, e.label, c.x, e.frame.getY() - 10.0f, kLabel, 7.5f);
    } else if (IsKey(e)) {
      g.setColour(juce::Colour(0xff141516));
      g.fillRoundedRectangle(e.frame.expanded(1.5f), 3.0f);
    } else {
      DrawButtonBezel(g, e);
      // The dark ring reaches 2 points below the frame; 3.5 keeps the label off it.
      DrawLabel(g, e.label, c.x, e.frame.getBottom() + 3.5f, kLabel);
    }
  }
  return image;
}

// ---------------------------------------------------------------- control bitmaps

using Painter = std::function<void(juce::Graphics&, float w, float h)>;

// Runs the painter at once on a transparent image of twice the given size, with coordinates in
// display points. A painter may therefore hold references to the caller's variables.
juce::Image Bitmap(int w, int h, const Painter& paint) {
  juce::Image image(juce::Image::ARGB, w * 2, h * 2, true);
  juce::Graphics g(image);
  g.addTransform(juce::AffineTransform::scale(2.0f));
  paint(g, static_cast<float>(w), static_cast<float>(h));
  return image;
}

// lens is the bulb's diameter; the glow fades to nothing at the bitmap's edge, so no outline
// shows. The radius comes from w alone, which suits square bitmaps.
void Lamp(juce::Graphics& g, float w, float h, float lens, juce::Colour colour) {
  const float cx = w / 2, cy = h / 2;
  juce::ColourGradient glow(colour.withAlpha(0.55f), cx, cy, colour.withAlpha(0.0f), cx + w / 2, cy,
                            true);
  g.setGradientFill(glow);
  g.fillEllipse(0, 0, w, h);
  juce::ColourGradient bulb(colour.brighter(0.8f), cx, cy - lens * 0.2f, colour, cx, cy + lens / 2,
                            true);
  g.setGradientFill(bulb);
  g.fillEllipse(cx - lens / 2, cy - lens / 2, lens, lens);
}

// Pressed, the face sits 0.6 points lower, its shadow shrinks and its colour brightens. face is
// the resting position; the shift happens in here.
void RoundButton(juce::Graphics& g, juce::Rectangle<float> face, juce::Colour colour, bool down) {
  g.setColour(juce::Colours::black.withAlpha(down ? 0.25f : 0.5f));
  g.fillEllipse(face.translated(0.0f, down ? 0.6f : 1.5f).expanded(0.8f));
  const juce::Rectangle<float> f = face.translated(0.0f, down ? 0.6f : 0.0f);
  const juce::Colour c = down ? colour.brighter(0.45f) : colour.darker(0.15f);
  juce::ColourGradient grad(c.brighter(0.3f), f.getCentreX(), f.getY(), c.darker(0.3f),
                            f.getCentreX(), f.getBottom(), false);
  g.setGradientFill(grad);
  g.fillEllipse(f);
  g.setColour(juce::Colours::black.withAlpha(0.5f));
  g.drawEllipse(f, 0.7f);
  if (down) {
    juce::ColourGradient glow(colour.withAlpha(0.4f), f.getCentreX(), f.getCentreY(),
                              colour.withAlpha(0.0f), f.getCentreX() + f.getWidth(), f.getCentreY(),
                              true);
    g.setGradientFill(glow);
    // The glow is painted to 0.9 of the face's width from the centre, where it has almost faded.
    // For a 16-point face that is 14.4 points, within the 20 available in its 40-point bitmap.
    g.fillEllipse(f.expanded(f.getWidth() * 0.4f));
  }
}

void PlayTriangle(juce::Graphics& g, juce::Rectangle<float> f) {
  juce::Path tri;
  // Sizes the triangle from the face: 42 points give 9.24, a triangle about 18.5 high and 15.7
  // wide.
  const float s = f.getWidth() * 0.22f;
  tri.addTriangle(f.getCentreX() - s * 0.7f, f.getCentreY() - s, f.getCentreX() - s * 0.7f,
                  f.getCentreY() + s, f.getCentreX() + s, f.getCentreY());
  g.setColour(juce::Colours::white.withAlpha(0.92f));
  g.fillPath(tri);
}

void Key(juce::Graphics& g, float w, float h, bool black, bool down) {
  // The margin of 4 points holds the shadow. A 30-point bitmap leaves a 22-point face, the frame
  // size of the keys.
  const juce::Rectangle<float> f(4.0f, 4.0f + (down ? 0.7f : 0.0f), w - 8, h - 8);
  g.setColour(juce::Colours::black.withAlpha(down ? 0.3f : 0.5f));
  g.fillRoundedRectangle(f.translated(0, down ? 0.5f : 1.5f), 3.0f);
  const juce::Colour base = black ? juce::Colour(0xff2a2b2e) : juce::Colour(0xffe9eaec);
  const juce::Colour c =
      down ? (black ? juce::Colour(0xff4a4c50) : juce::Colour(0xffc4c8cc)) : base;
  juce::ColourGradient grad(c.brighter(0.15f), f.getCentreX(), f.getY(), c.darker(0.15f),
                            f.getCentreX(), f.getBottom(), false);
  g.setGradientFill(grad);
  g.fillRoundedRectangle(f, 3.0f);
  g.setColour(juce::Colours::black.withAlpha(0.6f));
  g.drawRoundedRectangle(f, 3.0f, 0.7f);
  if (down) {
    // A pressed key also gets a coloured bar near its lower edge, so the state does not depend on
    // the shade alone.
    g.setColour(kAccent);
    g.fillRoundedRectangle(f.getX() + 5, f.getBottom() - 4, f.getWidth() - 10, 2.0f, 1.0f);
  }
}

// The name becomes the end of a bitmap's file name, so changing it renames the output. Colours are
// 0xAARRGGBB.
struct CableColour {
  const char* name;
  juce::uint32 highlight, body;
};
const CableColour kCables[] = {{"jaune", 0xFFFCCF82, 0xFFD69320}, {"bleu", 0xFF8FD1E9, 0xFF4995B0},
                               {"mauve", 0xFFD8B8FB, 0xFF9F69DB}, {"teal", 0xFF41EBD1, 0xFF0A8C75},
                               {"gris", 0xFFDADADA, 0xFFB2B2B2},  {"rouge", 0xFFF3807A, 0xFFE4443C},
                               {"vert", 0xFF79DF7E, 0xFF2D9D32},  {"rose", 0xFFEF98D4, 0xFFDE3FAD}};

void Plug(juce::Graphics& g, const CableColour& c, bool full) {
  const juce::Rectangle<float> f(0.5f, 0.5f, 16.0f, 16.0f);
  g.setColour(juce::Colour(0xff262626));
  g.fillEllipse(f);
  juce::ColourGradient body(juce::Colour(c.highlight), 8.5f, 1.0f, juce::Colour(c.body), 8.5f,
                            16.0f, false);
  g.setGradientFill(body);
  g.fillEllipse(f.reduced(1.3f));
  // The two forms share rim and body and differ in the middle: a solid cap with a highlight, or a
  // dark hole.
  if (full) {
    g.setColour(juce::Colour(c.body).darker(0.2f));
    g.fillEllipse(f.reduced(4.0f));
    g.setColour(juce::Colour(c.highlight).withAlpha(0.8f));
    g.fillEllipse(5.0f, 4.0f, 4.0f, 2.5f);
  } else {
    g.setColour(juce::Colour(0xff282828));
    g.fillEllipse(f.reduced(4.6f));
  }
}

// Builds the bitmaps that do not depend on any panel, 47 in all. The map's key becomes the file
// name in main, and a repeated key would silently replace an earlier image.
std::map<std::string, juce::Image> ControlBitmaps() {
  std::map<std::string, juce::Image> out;
  const struct {
    const char* name;
    juce::uint32 colour;
  } lamps[] = {{"red", 0xffff4a3a},
               {"green", 0xff6bff3a},
               {"orange", 0xffff9a2a},
               {"yellow", 0xfff6ff70},
               {"blue", 0xff3a7aff}};
  for (const auto& l : lamps) {
    // Two sizes per colour: a lens of 8 in a 14-point bitmap for the "-modern-on" name and a lens
    // of 12 in 20 points for the plain one.
    const juce::Colour c(l.colour);
    out[std::string("sketch-led-") + l.name + "-modern-on"] =
        Bitmap(14, 14, [c](juce::Graphics& g, float w, float h) { Lamp(g, w, h, 8.0f, c); });
    out[std::string("sketch-led-") + l.name + "-on"] =
        Bitmap(20, 20, [c](juce::Graphics& g, float w, float h) { Lamp(g, w, h, 12.0f, c); });
  }
  out["sketch-led-2d-on"] = Bitmap(12, 12, [](juce::Graphics& g, float w, float h) {
    g.setColour(juce::Colour(0xff8fd1ff));
    g.fillEllipse(1.5f, 1.5f, w - 3, h - 3);
  });
  const struct {
    const char* name;
    juce::uint32 colour;
  } buttons[] = {
      {"green", 0xff35b04a}, {"orange", 0xffe08a2e}, {"red", 0xffd8433a}, {"blue", 0xff3a78d8}};
  for (const auto& b : buttons) {
    const juce::Colour c(b.colour);
    for (bool down : {false, true}) {
      const std::string state = down ? "-down" : "-up";
      // Only green and orange have the "-modern" form, a 16-point face with 12 points around it;
      // the larger form below is made in all four colours.
      if (std::string(b.name) == "green" || std::string(b.name) == "orange")
        out[std::string("sketch-push-button-") + b.name + "-modern" + state] =
            Bitmap(40, 40, [c, down](juce::Graphics& g, float, float) {
              RoundButton(g, {12.0f, 12.0f, 16.0f, 16.0f}, c, down);
            });
      out[std::string("sketch-push-button-") + b.name + state] =
          Bitmap(32, 36, [c, down](juce::Graphics& g, float, float) {
            RoundButton(g, {4.0f, 4.0f, 24.0f, 24.0f}, c, down);
          });
    }
  }
  for (bool down : {false, true}) {
    const std::string state = down ? "-down" : "-up";
    const juce::Colour green(0xff35b04a);
    // The face is 42 points with 9 around it, matching the frame size of the big button; the small
    // one is 34 with 8 around it.
    out["sketch-play-button-big" + state] =
        Bitmap(60, 60, [green, down](juce::Graphics& g, float, float) {
          RoundButton(g, {9.0f, 9.0f, 42.0f, 42.0f}, green, down);
          // RoundButton moves a pressed face by 0.6 itself; the triangle has to be given the same
          // shift to stay centred on it.
          PlayTriangle(g, {9.0f, 9.0f + (down ? 0.6f : 0.0f), 42.0f, 42.0f});
        });
    out["sketch-play-button-small" + state] =
        Bitmap(50, 50, [green, down](juce::Graphics& g, float, float) {
          RoundButton(g, {8.0f, 8.0f, 34.0f, 34.0f}, green, down);
          PlayTriangle(g, {8.0f, 8.0f + (down ? 0.6f : 0.0f), 34.0f, 34.0f});
        });
    out["quorvane-rk3-keyboard-white" + state] =
        Bitmap(30, 30, [down](juce::Graphics& g, float w, float h) { Key(g, w, h, false, down); });
    out["quorvane-rk3-keyboard-black" + state] =
        Bitmap(30, 30, [down](juce::Graphics& g, float w, float h) { Key(g, w, h, true, down); });
  }
  for (const CableColour& c : kCables) {
    out[std::string("jack-connected-full-") + c.name] =
        Bitmap(17, 17, [&c](juce::Graphics& g, float, float) { Plug(g, c, true); });
    out[std::string("jack-connected-hole-") + c.name] =
        Bitmap(17, 17, [&c](juce::Graphics& g, float, float) { Plug(g, c, false); });
  }
  return out;
}

// ---------------------------------------------------------------- files

void AppendBytes(png_structp png, png_bytep data, size_t length) {
  // The pointer is the vector that EncodeRows registered with png_set_write_fn.
  auto* out = static_cast<std::vector<char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// An empty function rather than null: for null libpng may use its own flush, which takes the
// pointer for a FILE.
void NoFlush(png_structp) {}

// libpng reports errors by a long jump back here: this function holds
// nothing that needs a destructor.
bool EncodeRows(png_structp png, png_infop info, int width, int height, bool alpha, png_bytepp rows,
                std::vector<char>* out) {
  // Has to come before the other libpng calls here. An error in one of them returns to this point
  // with a nonzero value, and the caller sees false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Unfiltered rows: the bitmaps are mostly flat colour, so they compress
  // as small as with predicting filters and decode about three times faster
  // when the editor opens (no filter to undo per row).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Whether any pixel is not fully opaque.
bool HasTransparency(const juce::Image& image) {
  // An RGB image is opaque by its format and needs no scan.
  if (!image.hasAlphaChannel()) return false;
  const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
  for (int y = 0; y < image.getHeight(); ++y) {
    for (int x = 0; x < image.getWidth(); ++x) {
      // The cast relies on ARGB pixels, the format that Bitmap and DrawBackground create.
      if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() != 255)
        return true;
    }
  }
  return false;
}

// The image as a PNG of 8-bit samples: RGBA (not premultiplied) when some
// pixel is transparent, else RGB. An opaque picture is loaded as RGB either
// way; stored so, it decodes without the alpha bytes and the check for them.
void WritePng(const juce::Image& image, const fs::path& file) {
  const int width = image.getWidth(), height = image.getHeight();
  const bool alpha = HasTransparency(image);
  const size_t channels = alpha ? 4 : 3;
  std::vector<png_byte> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
  // libpng wants an array of row pointers. They point into pixels, which must not be resized until
  // the encoding is done.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  const juce::Image::BitmapData source(image, juce::Image::BitmapData::readOnly);
  for (int y = 0; y < height; ++y) {
    png_bytep row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * channels;
    rows[static_cast<size_t>(y)] = row;
    for (int x = 0; x < width; ++x) {
      const juce::uint8* from = source.getPixelPointer(x, y);
      png_bytep to = row + static_cast<size_t>(x) * channels;
      // Asks for the format of the source, not for alpha: an opaque ARGB image still has to be
      // read as ARGB although it is written as RGB.
      if (image.hasAlphaChannel()) {
        juce::PixelARGB p(*reinterpret_cast<const juce::PixelARGB*>(from));
        // JUCE stores colours multiplied by alpha and PNG does not: red 64 at alpha 128 becomes
        // about 128. It works on a copy, since the source is open for reading only.
        p.unpremultiply();
        to[0] = p.getRed();
        to[1] = p.getGreen();
        to[2] = p.getBlue();
        if (alpha) to[3] = p.getAlpha();
      } else {
        const auto* p = reinterpret_cast<const juce::PixelRGB*>(from);
        to[0] = p->getRed();
        to[1] = p->getGreen();
        to[2] = p->getBlue();
      }
    }
  }
  std::vector<char> encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // Either create call may give null; info is then null and the encoding is skipped.
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool written =
      info != nullptr && EncodeRows(png, info, width, height, alpha, rows.data(), &encoded);
  // Reached after success and failure alike, because EncodeRows turns a libpng error into a normal
  // return. A null png is allowed here.
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  // Closed before the check, so that an error in writing out the last buffered bytes is noticed
  // too.
  out.close();
  // The file has been truncated by now, so after a failed encoding an empty or partial file may
  // remain.
  if (!written || out.fail()) throw std::runtime_error("cannot write " + file.string());
}

// The labels of every panel as drawn: { { name, width, height, labels = {
// { text, x, y, w, h }, ... } }, ... }.
Llon LabelEntry(const Panel& p, const std::vector<LabelBox>& labels) {
  Llon panel(Llon::Array{});
  panel["name"] = p.name;
  panel["width"] = p.width;
  panel["height"] = p.height;
  Llon list(Llon::Array{});
  for (const LabelBox& l : labels) {
    Llon entry(Llon::Array{});
    entry.oneLine = true;
    entry["text"] = l.text;
    // Exact fractions, unlike the whole numbers in Definition, so that a test can detect labels
    // that overlap by less than a point.
    entry["x"] = l.box.getX();
    entry["y"] = l.box.getY();
    entry["w"] = l.box.getWidth();
    entry["h"] = l.box.getHeight();
    list.Insert(std::move(entry));
  }
  panel["labels"] = std::move(list);
  return panel;
}

// Lists the entries in their original order, with the frames that the background was drawn from.
// An empty link, an unset mod and empty values are left out.
std::string Definition(const Panel& p) {
  Llon root(Llon::Array{});
  for (const Entry& e : p.entries) {
    Llon entry(Llon::Array{});
    entry.oneLine = true;
    entry["type"] = e.type;
    if (!e.link.empty()) entry["link"] = e.link;
    if (e.hasMod) entry["mod"] = e.mod;
    if (!e.values.empty()) entry["values"] = Llon(e.values);
    // Layout already gives whole points, so rounding only changes the type here; a plain cast
    // could lose a point to a tiny float error.
    entry["x"] = static_cast<int>(std::lround(e.frame.getX()));
    entry["y"] = static_cast<int>(std::lround(e.frame.getY()));
    entry["w"] = static_cast<int>(std::lround(e.frame.getWidth()));
    entry["h"] = static_cast<int>(std::lround(e.frame.getHeight()));
    root.Insert(std::move(entry));
  }
  return root.ToString() + "\n";
}

}  // namespace

// Returns 2 for a wrong number of arguments, 1 when anything throws and 0 otherwise. Panels
// already written stay in place after a failure.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <panels.llon> <font folder> <output folder>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path fontFolder = argv[2], output = argv[3];
    gFonts.bold = LoadTypeface(fontFolder / "Roboto-Bold.ttf");
    gFonts.medium = LoadTypeface(fontFolder / "Roboto-Medium.ttf");
    // Read before the folders are made, so a list that cannot be read leaves no empty output
    // behind.
    std::vector<Panel> panels = ReadPanels(argv[1]);
    fs::create_directories(output / "Modules");
    fs::create_directories(output / "Bitmaps");
    Llon labels(Llon::Array{});
    for (Panel& p : panels) {
      // Comes first for each panel: the definition and the drawing both use its frames, and a
      // strip has no size until then.
      Layout(p);
      std::ofstream(output / "Modules" / (p.name + ".zyq-gui")) << Definition(p);
      // Without this the labels of earlier panels would be listed again under this one.
      gLabels.clear();
      WritePng(DrawBackground(p), output / "Bitmaps" / (p.name + "@2x.png"));
      // Only after DrawBackground has run does gLabels hold this panel's labels.
      labels.Insert(LabelEntry(p, gLabels));
    }
    std::ofstream(output / "labels.llon") << labels.ToString() << "\n";
    for (const auto& [key, image] : ControlBitmaps())
      WritePng(image, output / "Bitmaps" / (key + "@2x.png"));
    // Lets go of the typefaces while main is still running, instead of leaving them to static
    // destruction, whose order across source files is not fixed.
    gFonts = {};
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel maker: %s\n", e.what());
    return 1;
  }
  return 0;
}
