/*
 * Builds the panel for choosing the audio device, output channels, sample rate, buffer size and
 * MIDI inputs, and draws its controls. The settings object is the one source of truth: refreshAll
 * reads it and refills the controls without notifying anyone, while a user's choice goes back to
 * it through comboBoxChanged or selectionChanged. A change message from the settings runs
 * refreshAll again, so the controls show what the settings hold rather than what was clicked. List
 * clicks reach the panel one message later, through an asynchronous update. The look objects are
 * shared by pointer and have to be detached before the panel goes.
 */
#include "standalone/setup_menu.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zyq {

namespace {

// Colours are alpha, red, green, blue; the leading FF is full opacity. Fainter variants are
// derived where they are drawn.
const juce::Colour kPanel(0xFFF5F5F5);
const juce::Colour kOutline(0xFFBDBDBD);
const juce::Colour kText(0xFF212121);
const juce::Colour kArrow(0xFF616161);
const juce::Colour kLabelText(0xFF424242);

// Gives a new Font on each call, so a caller may resize its copy, as drawPopupMenuItem does,
// without touching other text.
juce::Font Helvetica12() {
  return juce::Font("Helvetica", 12.0f, juce::Font::plain);
}

// Device and port names may hold non-ASCII characters, which the plain char constructor of
// juce::String does not decode. The text ends at the first zero byte.
juce::String FromUtf8(const std::string& text) {
  return juce::String::fromUTF8(text.c_str());
}

// Whole text as a number; false when it is not one.
bool ParseDouble(const juce::String& text, double& value) {
  const std::string s = text.toStdString();
  const char* end = s.data() + s.size();
  // from_chars ignores the locale and takes no leading space or plus sign, so a decimal comma set
  // by the system cannot change the result.
  const auto [ptr, ec] = std::from_chars(s.data(), end, value);
  // Requiring ptr to reach the end refuses trailing text: "48000 Hz" stops at the space and gives
  // false, although value already holds 48000. Callers must use value only after true.
  return ec == std::errc() && ptr == end && !s.empty();
}

// Same whole-text rule in base 10: "512" gives 512, "512.5" stops at the point and fails, and a
// number too large for int fails through ec.
bool ParseInt(const juce::String& text, int& value) {
  const std::string s = text.toStdString();
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value, 10);
  return ec == std::errc() && ptr == end && !s.empty();
}

// Drops the fraction, so 44100.0 reads "44100". comboBoxChanged parses this text back, so it must
// stay a bare number without a unit.
std::string RateText(double rate) {
  // Converting a non-finite or out-of-range double to an integer is undefined; 9.0e18 lies just
  // below the 64-bit limit of about 9.22e18.
  if (!std::isfinite(rate) || std::abs(rate) >= 9.0e18) return "0";
  return std::to_string(static_cast<std::int64_t>(rate));
}

}  // namespace

// --- SetupMenuStyle

void SetupMenuStyle::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int,
                                  int, juce::ComboBox& box) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
  g.fillRoundedRectangle(0.0f, 0.0f, w, h, 2.0f);
  g.setColour(box.findColour(juce::ComboBox::outlineColourId));
  // A one-pixel line is centred on its path, so the half-pixel inset keeps the whole stroke inside
  // the box and on pixel boundaries.
  g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 2.0f, 1.0f);
  juce::Path arrow;
  // The arrow is placed from the right edge at a fixed height: in a box 240 wide and 20 high it
  // spans x 220 to 230 and y 7 to 13.
  arrow.addTriangle(w - 20.0f, 7.0f, w - 10.0f, 7.0f, w - 15.0f, 13.0f);
  g.setColour(box.findColour(juce::ComboBox::arrowColourId));
  g.fillPath(arrow);
}

juce::Font SetupMenuStyle::getComboBoxFont(juce::ComboBox&) {
  return Helvetica12();
}

// The combo box takes ownership of the returned label and deletes it.
juce::Label* SetupMenuStyle::createComboBoxTextBox(juce::ComboBox&) {
  return new juce::Label();
}

void SetupMenuStyle::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
  // Stops the text short of the arrow: at width 240 the label ends at x 211 and the arrow starts
  // at 220.
  label.setBounds(1, 2, box.getWidth() - 30, box.getHeight() - 2);
  label.setFont(getComboBoxFont(box));
}

void SetupMenuStyle::drawPopupMenuBackground(juce::Graphics& g, int, int) {
  g.fillAll(juce::Colour(0xFFEEEEEE));
}

void SetupMenuStyle::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                       bool isSeparator, bool isActive, bool isHighlighted,
                                       bool isTicked, bool hasSubMenu, const juce::String& text,
                                       const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour*) {
  if (isSeparator) {
    auto r = area.reduced(5, 0);
    // Leaves a single line in the middle: for a height of 9, four pixels come off the top, the
    // fifth is filled and four remain.
    r.removeFromTop(juce::roundToInt(static_cast<float>(r.getHeight()) * 0.5f - 0.5f));
    g.setColour(kText.withAlpha(0.3f));
    g.fillRect(r.removeFromTop(1));
    return;
  }
  auto r = area.reduced(1);
  // A disabled item never gets the highlight, even under the mouse. The colour chosen in this
  // branch also serves the tick, submenu arrow and text below.
  if (isHighlighted && isActive) {
    g.setColour(juce::Colour(0xFFE0E0E0));
    g.fillRect(r);
    g.setColour(kText);
  } else {
    g.setColour(kText.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
  }
  // Side padding is 5 pixels, or less in a narrow menu: 60 wide gives 3.
  r.reduce(std::min(5, area.getWidth() / 20), 0);
  juce::Font font = Helvetica12();
  // Shrinks the font only in low items: a 20-high item leaves 18, allowing about 13.8, so 12
  // stays; a 14-high item leaves 12 and the font drops to about 9.2.
  const float maxFontHeight = static_cast<float>(r.getHeight()) / 1.3f;
  if (font.getHeight() > maxFontHeight) font.setHeight(maxFontHeight);
  g.setFont(font);
  // This column is taken off even without an icon or tick, so ticked and unticked texts start at
  // the same x.
  const auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat();
  if (icon != nullptr) {
    icon->drawWithin(g, iconArea,
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                     1.0f);
    r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
  } else if (isTicked) {
    // The tick is scaled with its proportions kept, into the column narrowed by a fifth on both
    // sides.
    const auto tick = getTickShape(1.0f);
    g.fillPath(tick, tick.getTransformToScaleToFit(
                         iconArea.reduced(iconArea.getWidth() / 5, 0).toFloat(), true));
  }
  if (hasSubMenu) {
    const float arrowH = 0.6f * font.getAscent();
    // Cutting the arrow's strip off r before the text is drawn keeps a long text from running
    // under it.
    const auto x = static_cast<float>(r.removeFromRight(static_cast<int>(arrowH)).getX());
    const auto halfH = static_cast<float>(r.getCentreY());
    juce::Path path;
    path.startNewSubPath(x, halfH - arrowH * 0.5f);
    path.lineTo(x + arrowH * 0.6f, halfH);
    path.lineTo(x, halfH + arrowH * 0.5f);
    g.strokePath(path, juce::PathStrokeType(2.0f));
  }
  r.removeFromRight(3);
  g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
  if (shortcutKeyText.isNotEmpty()) {
    juce::Font small = font;
    small.setHeight(small.getHeight() * 0.75f);
    small.setHorizontalScale(0.95f);
    g.setFont(small);
    g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
  }
}

void SetupMenuStyle::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height,
                                              bool isScrollUpArrow) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  // y1 is the base and y2 the tip: at height 20 the up arrow has its base at 12 and its tip at 6,
  // and the down arrow the reverse.
  const float y1 = isScrollUpArrow ? 0.6f * h : 0.3f * h;
  const float y2 = isScrollUpArrow ? 0.3f * h : 0.6f * h;
  juce::Path arrow;
  // The half-width comes from the height, so the arrow keeps its shape however wide the menu is.
  arrow.addTriangle(w / 2 - 0.3f * h, y1, w / 2 + 0.3f * h, y1, w / 2, y2);
  g.setColour(kArrow.withAlpha(0.5f));
  g.fillPath(arrow);
}

void SetupMenuStyle::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width,
                                   int height, bool isScrollbarVertical, int thumbStartPosition,
                                   int thumbSize, bool isMouseOver, bool) {
  // Only the thumb is drawn, with no track. Its start and size run along the bar's direction, and
  // the other two values come from the bar's own bounds.
  juce::Rectangle<int> thumb = isScrollbarVertical
                                   ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                   : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);
  juce::Colour colour(0xFF757575);
  if (isMouseOver) colour = colour.brighter(0.25f);
  g.setColour(colour);
  g.fillRoundedRectangle(thumb.reduced(1).toFloat(), 4.0f);
}

// --- ButtonStyle

void ButtonStyle::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                       const juce::Colour& backgroundColour, bool isMouseOverButton,
                                       bool isButtonDown) {
  juce::Colour colour =
      backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
          .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
  // Pressed is tested before hover, because a pressed button normally has the mouse over it as
  // well.
  if (isButtonDown)
    colour = colour.contrasting(0.2f);
  else if (isMouseOverButton)
    colour = colour.contrasting(0.05f);
  const auto bounds = button.getLocalBounds().toFloat();
  g.setColour(colour);
  g.fillRect(bounds.getX() + 0.5f, bounds.getY() + 0.5f, bounds.getWidth() - 1.0f,
             bounds.getHeight() - 1.0f);
}

juce::Font ButtonStyle::getTextButtonFont(juce::TextButton&, int) {
  return Helvetica12();
}

void ButtonStyle::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
  const juce::Font font = getTextButtonFont(button, button.getHeight());
  g.setFont(font);
  g.setColour(button
                  .findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                      : juce::TextButton::textColourOffId)
                  .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
  // A free-standing 40 by 20 button gives yIndent 4, corner 10 and fontHeight 7, so both side
  // indents are min(7, 2 + 10 / 2) = 7 and the text gets 26 by 14 pixels. A side joined to another
  // button uses corner / 4, making its indent 4.
  const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
  const int corner = std::min(button.getWidth(), button.getHeight()) / 2;
  const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
  const int leftIndent = std::min(fontHeight, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
  const int rightIndent = std::min(fontHeight, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
  const int textWidth = button.getWidth() - leftIndent - rightIndent;
  if (textWidth > 0)
    g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth,
                     button.getHeight() - yIndent * 2 + 2, juce::Justification::centred, 2);
}

// --- MultiSelectionList

MultiSelectionList::MultiSelectionList() : juce::ListBox({}, nullptr) {
  // The list is its own model. The base constructor gets a null model because items does not exist
  // yet at that point.
  setModel(this);
  setMultipleSelectionEnabled(true);
  // A plain click toggles one row and leaves the others alone; selectionChanged builds the
  // one-pair choice on this.
  setClickingTogglesRowSelection(true);
  setOutlineThickness(1);
  setColour(juce::ListBox::backgroundColourId, kPanel);
  setColour(juce::ListBox::outlineColourId, kOutline);
}

// Clearing the flag tells a handleAsyncUpdate still on the stack that a listener has deleted this
// list.
MultiSelectionList::~MultiSelectionList() {
  *alive_ = false;
  // An update still queued would otherwise be delivered to a destroyed object.
  cancelPendingUpdate();
  // The base class outlives this part during destruction and must not call back into a model that
  // is gone.
  setModel(nullptr);
}

void MultiSelectionList::addListener(Listener* listener) {
  // A listener is held once however often it is added, so it gets one call per change. The
  // pointers are not owned.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void MultiSelectionList::removeListener(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// ListBox keeps its own copy of this count, so a change to items must be followed by
// updateContent, as in fillList.
int MultiSelectionList::getNumRows() {
  return static_cast<int>(items.size());
}

void MultiSelectionList::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                          bool rowIsSelected) {
  // ListBox may ask for rows past the end, and the index into items below needs a valid row.
  if (row < 0 || row >= getNumRows()) return;
  g.setColour(kPanel);
  g.fillRect(0, 0, width, height);
  // The side of the check box follows the row height: 22 gives 12, so the box covers x 5 to 17 and
  // y 4 to 16, clear of the text at 25.
  const float s = static_cast<float>(height - 10);
  g.setColour(rowIsSelected ? juce::Colour(0xFF000000) : juce::Colour(0xFF9E9E9E));
  g.drawRoundedRectangle(5.0f, 4.0f, s, s, 3.0f, 1.0f);
  if (rowIsSelected) {
    juce::Path tick;
    tick.startNewSubPath(7.0f, s - 1.0f);
    tick.lineTo(10.0f, s + 1.0f);
    tick.lineTo(s + 2.0f, 6.0f);
    g.strokePath(tick, juce::PathStrokeType(1.5f));
  }
  g.setFont(Helvetica12());
  g.drawText(FromUtf8(items[static_cast<size_t>(row)]), 25, 0, width - 25, height,
             juce::Justification::centredLeft, true);
}

// Deferring lets ListBox finish its mouse handling before listeners change the selection or refill
// the rows. Clicks before the update runs merge into one call. Rows selected by code do not pass
// here, so fillList causes no echo.
void MultiSelectionList::listBoxItemClicked(int, const juce::MouseEvent&) {
  triggerAsyncUpdate();
}

void MultiSelectionList::handleAsyncUpdate() {
  // Both copies guard against what a listener may do: the flag stays readable after this list is
  // deleted, and the loop is unaffected when listeners_ changes. Once the flag is false, no member
  // may be touched.
  const auto alive = alive_;
  const std::vector<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    listener->selectionChanged(*this);
    if (!*alive) return;
  }
}

// --- SetupMenu

SetupMenu::SetupMenu(AudioMidiSetup& settings)
    : settings_(&settings), labels_{&deviceTypeLabel_, &outputDeviceLabel_, &outputChannelLabel_,
                                    &sampleRateLabel_, &bufferSizeLabel_,   &midiInputLabel_} {
  // Matched to labels_ by position, so the two orders must change together.
  const char* texts[] = {"Audio Device", "Audio Output", "Output Channels",
                         "Sample Rate",  "Buffer Size",  "MIDI Inputs"};
  for (size_t i = 0; i < labels_.size(); ++i) {
    labels_[i]->setText(texts[i], juce::dontSendNotification);
    labels_[i]->setFont(Helvetica12());
    labels_[i]->setColour(juce::Label::textColourId, kLabelText);
  }
  // The cast gives the braced list one element type, since deviceTypeBox_ is of a derived class.
  for (juce::ComboBox* box : {static_cast<juce::ComboBox*>(&deviceTypeBox_), &outputDeviceBox_,
                              &sampleRateBox_, &bufferSizeBox_}) {
    box->setLookAndFeel(&look_);
    box->setColour(juce::ComboBox::backgroundColourId, kPanel);
    box->setColour(juce::ComboBox::outlineColourId, kOutline);
    box->setColour(juce::ComboBox::textColourId, kText);
    box->setColour(juce::ComboBox::arrowColourId, kArrow);
    box->addListener(this);
  }
  for (MultiSelectionList* list : {&outputChannelList_, &midiInputList_}) {
    list->setLookAndFeel(&look_);
    list->addListener(this);
  }
  editButton_.setButtonText("Edit");
  editButton_.addListener(this);
  // Added hidden; refreshAll shows it only for a device that has a control panel.
  addChildComponent(editButton_);
  closeButton_.setButtonText("Close");
  addAndMakeVisible(closeButton_);
  closeButton_.addListener(this);
  for (juce::TextButton* button : {&editButton_, &closeButton_}) {
    button->setColour(juce::TextButton::buttonColourId, kPanel);
    button->setColour(juce::TextButton::buttonOnColourId, kPanel);
    button->setColour(juce::TextButton::textColourOffId, kText);
    button->setColour(juce::TextButton::textColourOnId, kText);
  }
  addAndMakeVisible(deviceTypeLabel_);
  addAndMakeVisible(deviceTypeBox_);
  addAndMakeVisible(outputDeviceLabel_);
  addAndMakeVisible(outputDeviceBox_);
  addAndMakeVisible(outputChannelLabel_);
  addAndMakeVisible(outputChannelList_);
  addAndMakeVisible(sampleRateLabel_);
  addAndMakeVisible(sampleRateBox_);
  addAndMakeVisible(bufferSizeLabel_);
  addAndMakeVisible(bufferSizeBox_);
  addAndMakeVisible(midiInputLabel_);
  addAndMakeVisible(midiInputList_);
  midiInputNote_.setFont(Helvetica12());
  midiInputNote_.setColour(juce::Label::textColourId, kLabelText);
  midiInputNote_.setJustificationType(juce::Justification::topLeft);
  // The note lies over the MIDI list, so clicks have to pass through it to the rows beneath.
  midiInputNote_.setInterceptsMouseClicks(false, false);
  addChildComponent(midiInputNote_);

  settings_->addChangeListener(this);
  // Setting the size runs resized, which places the children.
  setSize(kWidth, kHeight);
  // Devices that came since the last look (a JACK server started late),
  // now and whenever the list of types opens.
  settings_->rescanDevices();
  deviceTypeBox_.onListOpening = [this] { settings_->rescanDevices(); };
  // Fills the controls at once instead of waiting for a change message.
  refreshAll();
}

SetupMenu::~SetupMenu() {
  // Unregisters first, so no change message can reach a half-destroyed panel.
  settings_->removeChangeListener(this);
  for (juce::ComboBox* box : {static_cast<juce::ComboBox*>(&deviceTypeBox_), &outputDeviceBox_,
                              &sampleRateBox_, &bufferSizeBox_})
    box->setLookAndFeel(nullptr);
  // Components keep a bare pointer to their look, and JUCE expects none to be in use when a look
  // is destroyed.
  outputChannelList_.setLookAndFeel(nullptr);
  midiInputList_.setLookAndFeel(nullptr);
}

void SetupMenu::paint(juce::Graphics& g) {
  g.fillAll(kPanel);
}

// Positions chain downwards, so moving one control shifts those below: the boxes start at y 28 and
// 76, the channel list covers 124 to 224, the next boxes start at 252 and 300, and the MIDI list
// covers 348 to 448. The close button alone hangs on the panel's bottom right corner.
void SetupMenu::resized() {
  deviceTypeLabel_.setBounds(17, 10, 80, 15);
  deviceTypeBox_.setBounds(20, deviceTypeLabel_.getY() + 18, 240, 20);
  outputDeviceLabel_.setBounds(17, deviceTypeBox_.getY() + 30, 80, 15);
  outputDeviceBox_.setBounds(20, outputDeviceLabel_.getY() + 18, 240, 20);
  outputChannelLabel_.setBounds(17, outputDeviceBox_.getY() + 30, 120, 15);
  outputChannelList_.setBounds(20, outputChannelLabel_.getY() + 18, 240, 100);
  sampleRateLabel_.setBounds(17, outputChannelList_.getBottom() + 10, 80, 15);
  sampleRateBox_.setBounds(20, sampleRateLabel_.getY() + 18, 240, 20);
  bufferSizeLabel_.setBounds(17, sampleRateBox_.getY() + 30, 80, 15);
  bufferSizeBox_.setBounds(20, bufferSizeLabel_.getY() + 18, 240, 20);
  midiInputLabel_.setBounds(17, bufferSizeBox_.getY() + 30, 80, 15);
  midiInputList_.setBounds(20, midiInputLabel_.getY() + 18, 240, 100);
  midiInputNote_.setBounds(midiInputList_.getBounds().reduced(4));
  editButton_.setBounds(deviceTypeBox_.getRight() - 30, 10, 30, 15);
  closeButton_.setBounds(getWidth() - 50, getHeight() - 30, 40, 20);
}

// Item ids are the index plus one, because ComboBox reserves 0 for no selection; an index of -1
// therefore leaves the box blank. Without dontSendNotification a refill would call comboBoxChanged
// and write to the settings.
void SetupMenu::fillBox(juce::ComboBox& box, const juce::StringArray& texts, int selectedIndex) {
  box.clear(juce::dontSendNotification);
  for (int i = 0; i < texts.size(); ++i) box.addItem(texts[i], i + 1);
  box.setSelectedId(selectedIndex >= 0 ? selectedIndex + 1 : 0, juce::dontSendNotification);
}

// Expects a flag in on for each text; the two are matched by index.
void SetupMenu::fillList(MultiSelectionList& list, const std::vector<std::string>& texts,
                         const std::vector<bool>& on) {
  list.items.clear();
  // Makes the list take in the empty row count before the old selection is cleared.
  list.updateContent();
  list.deselectAllRows();
  for (size_t i = 0; i < texts.size(); ++i) {
    list.items.push_back(texts[i]);
    // selectRow ignores a row beyond the count ListBox last saw, so the new row must be announced
    // first.
    list.updateContent();
    if (on[i]) {
      // The last argument keeps rows selected earlier in this loop; true would leave only the
      // final one.
      list.selectRow(static_cast<int>(i), true, false);
      list.updateContent();
    }
  }
}

// Everything is reread on any change, because another device type or output can bring other rates,
// sizes and channels.
void SetupMenu::refreshAll() {
  refreshDeviceTypes();
  refreshOutputDevices();
  refreshSampleRates();
  refreshBufferSizes();
  refreshMidiInputs();
  refreshOutputChannels();
  editButton_.setVisible(deviceWithControlPanel() != nullptr);
}

void SetupMenu::refreshDeviceTypes() {
  juce::StringArray texts;
  int selected = -1;
  const std::string current = settings_->getCurrentDeviceTypeName();
  const auto names = settings_->getDeviceTypeNames();
  for (size_t i = 0; i < names.size(); ++i) {
    texts.add(FromUtf8(names[i]));
    // Names are compared as raw strings, before conversion for display. A current name missing
    // from the list leaves the index at -1 and the box blank.
    if (names[i] == current) selected = static_cast<int>(i);
  }
  fillBox(deviceTypeBox_, texts, selected);
}

void SetupMenu::refreshOutputDevices() {
  juce::StringArray texts;
  int selected = -1;
  const std::string current = settings_->getOutputDeviceName();
  const auto names = settings_->getOutputDeviceNames();
  for (size_t i = 0; i < names.size(); ++i) {
    texts.add(FromUtf8(names[i]));
    if (names[i] == current) selected = static_cast<int>(i);
  }
  fillBox(outputDeviceBox_, texts, selected);
}

void SetupMenu::refreshSampleRates() {
  juce::StringArray texts;
  int selected = -1;
  const double current = settings_->getSampleRate();
  const auto rates = settings_->getAvailableSampleRates();
  for (size_t i = 0; i < rates.size(); ++i) {
    texts.add(RateText(rates[i]));
    // Compares the exact doubles, not the shortened texts, so a current rate that differs by a
    // fraction selects nothing.
    if (rates[i] == current) selected = static_cast<int>(i);
  }
  fillBox(sampleRateBox_, texts, selected);
}

void SetupMenu::refreshBufferSizes() {
  juce::StringArray texts;
  int selected = -1;
  const int current = settings_->getBufferSize();
  const auto sizes = settings_->getAvailableBufferSizes();
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Bare digits, so that ParseInt can read the choice back.
    texts.add(juce::String(sizes[i]));
    if (sizes[i] == current) selected = static_cast<int>(i);
  }
  fillBox(bufferSizeBox_, texts, selected);
}

void SetupMenu::refreshMidiInputs() {
  const auto names = settings_->getMidiInputNames();
  std::vector<bool> on;
  // Built in the order of names, which fillList relies on.
  for (const auto& name : names) on.push_back(settings_->isMidiInputEnabled(name));
  fillList(midiInputList_, names, on);
  const std::string note = settings_->midiInputsNote();
  midiInputNote_.setText(FromUtf8(note), juce::dontSendNotification);
  midiInputNote_.setVisible(!note.empty());
}

void SetupMenu::refreshOutputChannels() {
  const auto names = settings_->getOutputChannelPairNames();
  std::vector<bool> on;
  // The row number is the pair index; selectionChanged hands it back unchanged to
  // setOutputChannelPair.
  for (size_t k = 0; k < names.size(); ++k)
    on.push_back(settings_->isOutputChannelPairActive(static_cast<int>(k)));
  fillList(outputChannelList_, names, on);
}

void SetupMenu::changeListenerCallback(juce::ChangeBroadcaster*) {
  refreshAll();
}

// The choice travels as the item's text, not its id, so a device text must convert back to the
// exact name the settings gave. A rate or size that does not parse changes nothing.
void SetupMenu::comboBoxChanged(juce::ComboBox* box) {
  const juce::String text = box->getText();
  if (box == &deviceTypeBox_) {
    settings_->setDeviceType(text.toStdString());
  } else if (box == &outputDeviceBox_) {
    settings_->setOutputDevice(text.toStdString());
  } else if (box == &sampleRateBox_) {
    double rate = 0.0;
    if (ParseDouble(text, rate)) settings_->setSampleRate(rate);
  } else if (box == &bufferSizeBox_) {
    int size = 0;
    if (ParseInt(text, size)) settings_->setBufferSize(size);
  }
}

void SetupMenu::selectionChanged(MultiSelectionList& list) {
  if (&list == &midiInputList_) {
    // The listener is not told which row was clicked, so the state of all rows is sent.
    for (size_t row = 0; row < list.items.size(); ++row)
      settings_->setMidiInputEnabledAndRemember(list.items[row],
                                                list.isRowSelected(static_cast<int>(row)));
    return;
  }
  if (&list != &outputChannelList_) return;
  // The list is a choice of exactly one pair.
  const int active = settings_->getOutputChannelPairIndex();
  // Clicking the active pair toggles it off and leaves no row selected; it is selected again and
  // the settings stay as they are.
  if (list.getNumSelectedRows() == 0) {
    list.selectRow(active, true, true);
    return;
  }
  // The old pair is still selected beside the clicked one. With pair 0 active and row 2 clicked,
  // rows 0 and 2 are on; dropping 0 leaves 2 as the first selected row, which becomes the new
  // pair.
  if (list.getNumSelectedRows() == 2) list.deselectRow(active);
  if (list.getNumSelectedRows() > 0) settings_->setOutputChannelPair(list.getSelectedRow(0));
}

void SetupMenu::buttonClicked(juce::Button* button) {
  if (button == &editButton_) {
    if (auto* device = deviceWithControlPanel()) device->showControlPanel();
  } else if (button == &closeButton_) {
    // Ends the modal state of the surrounding dialog; outside a DialogWindow the button does
    // nothing.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>()) dialog->exitModalState(0);
  }
}

// Looked up afresh for both the button's visibility and its click, and not stored, since the
// current device can be replaced in between. Null means there is no panel to show.
juce::AudioIODevice* SetupMenu::deviceWithControlPanel() {
  // Comes first, so the device manager is not asked for its device while the settings report it
  // busy.
  if (settings_->deviceBusy()) return nullptr;
  auto* device = settings_->deviceManager().getCurrentAudioDevice();
  return device != nullptr && device->hasControlPanel() ? device : nullptr;
}

}  // namespace zyq
