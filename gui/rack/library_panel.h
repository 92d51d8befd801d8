#pragma once
// A scrolling grid of clickable items in titled sections, laid out left to
// right in rows of 20-pixel margins and gaps; a click on an item activates
// it and tells a listener, and any click in the panel hides its owner. The
// items are filled in by a derived panel. GUI thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QuorvaneGUI {

// An item of a library panel; it sizes itself, the panel only moves it.
class LibraryItem : public juce::Component {
 public:
  virtual std::string GetDescription() = 0;
  // The item's action; called when it is clicked.
  virtual void Activate() = 0;
};

class LibraryPanel : public juce::Component {
 public:
  struct Section {
    // The section's title bar: 20 high, as wide as the layout makes it.
    class HeaderComponent : public juce::Component {
     public:
      HeaderComponent() { setSize(10, 20); }
      void paint(juce::Graphics& g) override;
      std::string title;
    };

    std::string name;                 // the key the derived panel sorts sections by
    std::vector<LibraryItem*> items;  // owned by the panel
    std::shared_ptr<HeaderComponent> header = std::make_shared<HeaderComponent>();
  };

  class ActionListener {
   public:
    virtual void ItemActivated(LibraryItem* item) = 0;

   protected:
    ~ActionListener() = default;
  };

  static constexpr int kMargin = 20;
  static constexpr int kHeaderBand = 25;  // header 20 high and a gap of 5

  // owner: hidden after any click in the panel (may be null).
  explicit LibraryPanel(juce::Component* owner);
  ~LibraryPanel() override;

  // Places every header and item and sets the panel's height.
  void UpdateLayout();
  // Places one row at (x, y); headers is empty or parallel to items. Returns
  // the right edge of the row's last item and the row's height.
  std::pair<int, int> LayoutRow(int x, int y, const std::vector<LibraryItem*>& items,
                                const std::vector<Section::HeaderComponent*>& headers);
  // Deletes every item and every section.
  void Clear();

  void mouseDown(const juce::MouseEvent& e) override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  std::vector<Section> sections;
  int minimumHeight = 0;
  ActionListener* listener = nullptr;

 private:
  bool inLayout = false;
  juce::Component* owner;
};

}  // namespace QuorvaneGUI
