// The content of the standalone program's modal "Setup" dialog: audio device
// type, output device, output channel pair, sample rate, buffer size and MIDI
// inputs, shown from and changed through a zyq::AudioMidiSetup. Also the
// looks of its controls and of the host component's Setup button.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standalone/audio_midi_setup.h"

namespace zyq {

// Look of the set-up dialog's combo boxes, popup menus and lists.
class SetupMenuStyle : public juce::LookAndFeel_V4 {
 public:
  void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                    int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
  juce::Font getComboBoxFont(juce::ComboBox& box) override;
  juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;
  void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
  void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override;
  void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                         bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                         const juce::String& text, const juce::String& shortcutKeyText,
                         const juce::Drawable* icon, const juce::Colour* textColour) override;
  void drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height,
                                bool isScrollUpArrow) override;
  void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                     bool isMouseOver, bool isMouseDown) override;
};

// Look of the host component's Setup button.
class ButtonStyle : public juce::LookAndFeel_V4 {
 public:
  void drawButtonBackground(juce::Graphics& g, juce::Button& button,
                            const juce::Colour& backgroundColour, bool isMouseOverButton,
                            bool isButtonDown) override;
  juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
  void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isMouseOverButton,
                      bool isButtonDown) override;
};

// A list of check-mark rows; a click toggles a row and tells the listeners
// asynchronously, on the message thread.
class MultiSelectionList : public juce::ListBox,
                           public juce::ListBoxModel,
                           public juce::AsyncUpdater {
 public:
  class Listener {
   public:
    virtual void selectionChanged(MultiSelectionList& list) = 0;

   protected:
    ~Listener() = default;
  };

  MultiSelectionList();
  ~MultiSelectionList() override;

  void addListener(Listener* listener);
  void removeListener(Listener* listener);

  std::vector<std::string> items;

  int getNumRows() override;
  void paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                        bool rowIsSelected) override;
  void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
  void handleAsyncUpdate() override;

 private:
  std::vector<Listener*> listeners_;
  // Cleared by the destructor, so that a listener deleting the list during
  // the notification stops the loop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A combo box that tells before its list opens (the list of device types
// looks for the types' devices anew then, so that choosing the type again
// finds a server started meanwhile).
class ListOpeningComboBox : public juce::ComboBox {
 public:
  std::function<void()> onListOpening;
  void showPopup() override {
    if (onListOpening) onListOpening();
    juce::ComboBox::showPopup();
  }
};

class SetupMenu : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public MultiSelectionList::Listener {
 public:
  // The panel's size; the layout below is fixed to it.
  static constexpr int kWidth = 280;
  static constexpr int kHeight = 490;

  explicit SetupMenu(AudioMidiSetup& settings);
  ~SetupMenu() override;

  void refreshAll();
  void refreshDeviceTypes();
  void refreshOutputDevices();
  void refreshSampleRates();
  void refreshBufferSizes();
  void refreshMidiInputs();
  void refreshOutputChannels();

  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  void comboBoxChanged(juce::ComboBox* box) override;
  void selectionChanged(MultiSelectionList& list) override;
  void buttonClicked(juce::Button* button) override;

  void paint(juce::Graphics& g) override;
  void resized() override;

  // The controls, for tests and the dialog.
  juce::ComboBox& deviceTypeBox() { return deviceTypeBox_; }
  juce::ComboBox& outputDeviceBox() { return outputDeviceBox_; }
  juce::ComboBox& sampleRateBox() { return sampleRateBox_; }
  juce::ComboBox& bufferSizeBox() { return bufferSizeBox_; }
  MultiSelectionList& outputChannelList() { return outputChannelList_; }
  MultiSelectionList& midiInputList() { return midiInputList_; }
  // Shown over the empty MIDI input list: why it is empty.
  juce::Label& midiInputNote() { return midiInputNote_; }
  juce::TextButton& editButton() { return editButton_; }
  juce::TextButton& closeButton() { return closeButton_; }
  juce::Label& label(int index) { return *labels_[static_cast<size_t>(index)]; }

 private:
  static void fillBox(juce::ComboBox& box, const juce::StringArray& texts, int selectedIndex);
  static void fillList(MultiSelectionList& list, const std::vector<std::string>& texts,
                       const std::vector<bool>& on);
  juce::AudioIODevice* deviceWithControlPanel();

  AudioMidiSetup* settings_;
  SetupMenuStyle look_;
  juce::Label deviceTypeLabel_;
  ListOpeningComboBox deviceTypeBox_;
  juce::Label outputDeviceLabel_;
  juce::ComboBox outputDeviceBox_;
  juce::Label outputChannelLabel_;
  MultiSelectionList outputChannelList_;
  juce::Label sampleRateLabel_;
  juce::ComboBox sampleRateBox_;
  juce::Label bufferSizeLabel_;
  juce::ComboBox bufferSizeBox_;
  juce::Label midiInputLabel_;
  MultiSelectionList midiInputList_;
  juce::Label midiInputNote_;
  juce::TextButton editButton_;
  juce::TextButton closeButton_;
  std::array<juce::Label*, 6> labels_;
};

}  // namespace zyq
