/*
 * Extends JUCE's text editor so that its owner learns at once when the visible part of the text
 * moves, when text is inserted and when Tab is pressed. A listener on the inner viewport and text
 * holder recomputes the visible area on each move or resize and passes changes to a virtual
 * method, which the field editor forwards to its events object. That object may be null, in which
 * case the editor behaves without notifications. Text coordinates start at the holder's top left
 * corner, so scrolling has to be added or removed when converting. A separate helper turns script
 * numbers into colours.
 */
#include "script/toolkit/text_editors.h"

#include <algorithm>
#include <cmath>

namespace zyq {

// Follows the editor's viewport (its size is the visible size) and the text
// holder inside it (its position is the scrolling, its size the text's). The
// viewport listens to the holder as well, and JUCE calls the later listener
// first, so the area is computed from the components' bounds here rather
// than read from the viewport.
class NotifyingTextEditor::Watcher : public juce::ComponentListener {
 public:
  explicit Watcher(NotifyingTextEditor& editor) : editor_(editor) {
    viewport_ = editor.textViewport();
    content_ = viewport_ != nullptr ? viewport_->getViewedComponent() : nullptr;
    if (viewport_ != nullptr) viewport_->addComponentListener(this);
    if (content_ != nullptr) content_->addComponentListener(this);
  }
  ~Watcher() override {
    if (viewport_ != nullptr) viewport_->removeComponentListener(this);
    if (content_ != nullptr) content_->removeComponentListener(this);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void componentMovedOrResized(juce::Component&, bool, bool) override {
    const juce::Rectangle<int> area = editor_.visibleTextArea();
    if (area == last_) return;
    // Stored before the call, so a move caused by the callback itself is compared with the new
    // area and does not report the same one again.
    last_ = area;
    editor_.visibleAreaChanged(area);
  }

 private:
  NotifyingTextEditor& editor_;
  juce::Viewport* viewport_ = nullptr;
  juce::Component* content_ = nullptr;
  juce::Rectangle<int> last_;
};

NotifyingTextEditor::NotifyingTextEditor() : juce::TextEditor(juce::String(), 0) {
  watcher_ = std::make_unique<Watcher>(*this);
}

// Defined here, where Watcher is a complete type, as the unique_ptr needs. The watcher goes before
// the TextEditor base, so the viewport still exists when it unregisters.
NotifyingTextEditor::~NotifyingTextEditor() = default;

void NotifyingTextEditor::visibleAreaChanged(const juce::Rectangle<int>&) {}

juce::Viewport* NotifyingTextEditor::textViewport() const {
  for (juce::Component* child : getChildren()) {
    if (auto* viewport = dynamic_cast<juce::Viewport*>(child)) return viewport;
  }
  return nullptr;
}

juce::Rectangle<int> NotifyingTextEditor::visibleTextArea() const {
  juce::Viewport* viewport = textViewport();
  if (viewport == nullptr) return {};
  juce::Component* content = viewport->getViewedComponent();
  if (content == nullptr) return {};
  const juce::Component* holder = content->getParentComponent();
  const int width = holder != nullptr ? holder->getWidth() : viewport->getWidth();
  const int height = holder != nullptr ? holder->getHeight() : viewport->getHeight();
  // Scrolling moves the holder to negative positions: one at (-30, -120) gives the origin (30,
  // 120).
  const juce::Point<int> origin = -content->getPosition();
  // Limited to the text that remains: a holder 500 wide scrolled to 450 in a view of 100 gives
  // min(50, 100) = 50.
  return {origin.x, origin.y, std::min(content->getWidth() - origin.x, width),
          std::min(content->getHeight() - origin.y, height)};
}

void NotifyingTextEditor::scrollTextTo(int x, int y) {
  if (juce::Viewport* viewport = textViewport()) viewport->setViewPosition(x, y);
}

int NotifyingTextEditor::indexAtTextPoint(int x, int y) const {
  // getTextIndexAt takes the editor's coordinates: undo the indents, the
  // border and the scrolling it subtracts.
  const juce::Point<int> view = visibleTextArea().getPosition();
  // With y 120, indent 4, border 1 and a scroll of 100 this passes 25.
  return getTextIndexAt(x + getLeftIndent() + getBorder().getLeft() - view.x,
                        y + getTopIndent() + getBorder().getTop() - view.y);
}

FieldTextEditor::FieldTextEditor() {
  setPopupMenuEnabled(false);
}

bool FieldTextEditor::keyPressed(const juce::KeyPress& key) {
  if (key.getKeyCode() == juce::KeyPress::tabKey && events_ != nullptr) {
    events_->tabPressed(*this, key.getModifiers().isShiftDown());
    return true;  // the editor may be gone: touch nothing more
  }
  return juce::TextEditor::keyPressed(key);
}

void FieldTextEditor::visibleAreaChanged(const juce::Rectangle<int>& area) {
  if (events_ != nullptr) events_->visibleAreaChanged(area);
}

void FieldTextEditor::insertTextAtCaret(const juce::String& text) {
  if (isReadOnly() || !isEnabled()) return;
  juce::TextEditor::insertTextAtCaret(text);
  // Called before this method returns, with the new text already in place. A refused insertion
  // reports nothing.
  if (events_ != nullptr) events_->textChangedNow(*this);
}

MultiLineTextEditor::MultiLineTextEditor() {
  // Text and frame are fully transparent, so of the colours set on this editor just the
  // half-transparent selection shows.
  const juce::Colour clear(0x00000000u);
  setColour(backgroundColourId, clear);
  setColour(outlineColourId, clear);
  setColour(focusedOutlineColourId, clear);
  setColour(shadowColourId, clear);
  setColour(textColourId, clear);
  setColour(highlightedTextColourId, clear);
  setColour(highlightColourId, juce::Colour(0x80C8C8C8u));
  juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId,
                                                       juce::Colour(200, 200, 200));
  setIndents(0, 0);
  setScrollbarsShown(false);
  setVisible(false);
}

juce::Colour ScriptColour(double number) {
  // Infinity and NaN have no integer value and become transparent black.
  if (!std::isfinite(number)) return juce::Colour(0u);
  // Drops the fraction and wraps to 32 bits. fmod keeps the sign, so negatives are lifted by 2^32:
  // -1 becomes 0xFFFFFFFF.
  double reduced = std::fmod(std::trunc(number), 4294967296.0);
  if (reduced < 0) reduced += 4294967296.0;
  const auto rgba = static_cast<uint32_t>(reduced);
  // Moves alpha from the lowest byte to the highest, as JUCE expects: 0xFF000080 becomes
  // 0x80FF0000, a half-transparent red.
  return juce::Colour((rgba >> 8) | (rgba << 24));
}

}  // namespace zyq
