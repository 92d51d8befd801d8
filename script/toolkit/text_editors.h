// The text editors behind the script text fields: a JUCE text editor that
// also tells when the visible area of its text changes (scrolling, layout),
// the single-line field's editor that hands Tab to its listener, and the
// multi-line field's editor. The listeners that connect them to a script
// component live with the text-field functions (text_fields.h).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace zyq {

class LuaComponent;

// A text editor with a visible-area notification. JUCE's editor scrolls its
// text inside a private viewport and says nothing about it; the watcher
// follows the viewport and the text holder it shows and reports the visible
// rectangle of the text (in text coordinates) whenever it differs from the
// one reported last.
class NotifyingTextEditor : public juce::TextEditor {
 public:
  NotifyingTextEditor();
  ~NotifyingTextEditor() override;

  // Called with the new visible rectangle of the text.
  virtual void visibleAreaChanged(const juce::Rectangle<int>& area);

  // The viewport that shows the text (JUCE keeps it as the editor's child).
  juce::Viewport* textViewport() const;
  // The visible rectangle of the text now.
  juce::Rectangle<int> visibleTextArea() const;
  // Scrolls so that the point (x, y) of the text is at the top-left.
  void scrollTextTo(int x, int y);
  // The index of the character nearest the point (x, y) of the whole text,
  // whatever the scrolling.
  int indexAtTextPoint(int x, int y) const;

 private:
  class Watcher;
  std::unique_ptr<Watcher> watcher_;
};

// What a text editor of a field reports besides the toolkit's four listener
// calls.
class TextFieldEvents {
 public:
  virtual ~TextFieldEvents() = default;
  virtual void textChangedNow(juce::TextEditor& editor) = 0;
  virtual void tabPressed(juce::TextEditor& editor, bool shiftDown) = 0;
  virtual void visibleAreaChanged(const juce::Rectangle<int>& area) = 0;
};

// The editors of the single-line and the multi-line field: Tab goes to the
// listener (with Shift) and is consumed; typed text is reported at once (the
// toolkit reports it again later through its own change message); read-only
// or disabled editors take no typed text.
class FieldTextEditor : public NotifyingTextEditor {
 public:
  FieldTextEditor();

  void setEvents(TextFieldEvents* events) { events_ = events; }

  bool keyPressed(const juce::KeyPress& key) override;
  void visibleAreaChanged(const juce::Rectangle<int>& area) override;
  void insertTextAtCaret(const juce::String& text) override;

 private:
  TextFieldEvents* events_ = nullptr;  // not owned
};

class TabAwareTextEditor : public FieldTextEditor {};

class MultiLineTextEditor : public FieldTextEditor {
 public:
  class Listener;  // text_fields.h
  MultiLineTextEditor();
};

// Colour numbers of scripts (0xRRGGBBAA) as toolkit colours: the number is
// truncated, reduced modulo 2^32 and rotated right by 8 bits into ARGB.
juce::Colour ScriptColour(double number);

}  // namespace zyq
