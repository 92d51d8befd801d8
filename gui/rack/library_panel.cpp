/*
 * Lays out library items left to right by section and turns clicks into activations. UpdateLayout
 * collects items in a pending row, places it through LayoutRow when the next section does not fit
 * beside it, and finally sets the panel's height. Setting the size can lead back through resized
 * into UpdateLayout, which the inLayout flag stops.
 */
#include "gui/rack/library_panel.h"

#include <cstdio>

#include "gui/controls/font_factory.h"

namespace QuorvaneGUI {

namespace {

// How many rows the items take in a room of that width.
int CountRows(const std::vector<LibraryItem*>& items, int room) {
  int rows = 1;
  int used = 0;
  for (const LibraryItem* item : items) {
    const int width = item->getWidth();
    // An item wider than the room adds a row even when it comes first, so its section always
    // counts more than one. The caller relies on a count above 1 to start a new row.
    if (width > room) {
      ++rows;
      used = 0;
    } else if (used + width > room) {
      ++rows;
      used = width;
    } else {
      used += width + LibraryPanel::kMargin;
    }
  }
  return rows;
}

}  // namespace

void LibraryPanel::Section::HeaderComponent::paint(juce::Graphics& g) {
  g.setFont(*FontFactory::GetFont("RobotoDroidBold.ttf", 10.5f, 0));
  g.setColour(juce::Colour(0xFFFFFFFF));
  g.drawText(juce::String::fromUTF8(title.data(), static_cast<int>(title.size())), 1, 0, getWidth(),
             getHeight() - 1, juce::Justification::centredLeft, true);
  g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

LibraryPanel::LibraryPanel(juce::Component* owner) : owner(owner) {
  setOpaque(true);
  addMouseListener(this, true);
}

LibraryPanel::~LibraryPanel() {
  removeMouseListener(this);
  Clear();
}

void LibraryPanel::Clear() {
  for (Section& section : sections) {
    // Deleting a component also detaches it from its parent, so no removal is needed first.
    // Pointers to items kept elsewhere dangle after this.
    for (LibraryItem* item : section.items) delete item;
    section.items.clear();
  }
  sections.clear();
}

void LibraryPanel::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xFF000000));
}

void LibraryPanel::resized() {
  UpdateLayout();
}

void LibraryPanel::mouseDown(const juce::MouseEvent& e) {
  // The panel hears its own presses and those of every nested child; the
  // child's own press reaches it once, as a listener.
  if (auto* item = dynamic_cast<LibraryItem*>(e.eventComponent)) {
    // Only a press on the item itself gets here. One on a child nested in the item activates
    // nothing but still hides the owner.
    item->Activate();
    if (listener != nullptr) listener->ItemActivated(item);
  }
  if (owner != nullptr) owner->setVisible(false);
}

void LibraryPanel::UpdateLayout() {
  if (inLayout) return;
  const int width = getWidth();
  // The flag is not yet set, so this call may run a complete nested layout through resized before
  // the pass below.
  if (getHeight() < minimumHeight) setSize(width, minimumHeight);
  if (sections.empty()) return;
  inLayout = true;

  int x = kMargin;
  int y = kMargin;
  int lastBottom = 0;
  std::vector<LibraryItem*> rowItems;
  std::vector<Section::HeaderComponent*> rowHeaders;
  const int available = width - 2 * kMargin;
  for (Section& section : sections) {
    if (section.items.empty()) continue;
    // A width of 500 leaves 460 available. With two 100-wide items pending, x is 260 and the room
    // is 200: a single 150-wide item joins the row, while two of 100 need 220 and start a new one.
    int rows = CountRows(section.items, available - x);
    if (rows > 1) {
      // Places the pending row before the section that did not fit is added. An empty row returns
      // height 0.
      const int height = LayoutRow(kMargin, y, rowItems, rowHeaders).second;
      rowItems.clear();
      rowHeaders.clear();
      rows = CountRows(section.items, available);
      x = kMargin;
      lastBottom = y + height;
      y = y + height + kMargin;
    }
    if (rows > 1)
      std::fputs("LibraryPanel::UpdateLayout multi-row panels not implemented!!\n", stderr);
    for (LibraryItem* item : section.items) {
      rowItems.push_back(item);
      // The header is repeated for each item because LayoutRow needs both lists to be equally
      // long.
      rowHeaders.push_back(section.header.get());
      x += item->getWidth() + kMargin;
    }
  }
  int height = 0;
  // True only when every section was empty, since each other section leaves its items pending.
  if (rowItems.empty()) {
    height = lastBottom + kMargin;
  } else {
    const int rowHeight = LayoutRow(kMargin, y, rowItems, rowHeaders).second;
    // Two rows of 125: the first spans 20 to 145, the second 165 to 290, and the final height is
    // 310.
    height = y <= kMargin ? lastBottom + rowHeight : lastBottom + rowHeight + kMargin;
    height += kMargin;
  }
  // The flag must still be set here, or the resize would start another layout.
  setSize(width, height);
  inLayout = false;
}

std::pair<int, int> LibraryPanel::LayoutRow(int x0, int y, const std::vector<LibraryItem*>& items,
                                            const std::vector<Section::HeaderComponent*>& headers) {
  const int band = headers.empty() ? 0 : kHeaderBand;
  if (!headers.empty() && headers.size() != items.size()) {
    std::fprintf(stderr,
                 "LibraryPanel::LayoutRow called with %d row items and %d row sections. There "
                 "should be the same number of items in both arrays, or 0 sections if no header "
                 "must be shown in that row.\n",
                 static_cast<int>(items.size()), static_cast<int>(headers.size()));
    return {0, 0};
  }
  if (items.empty()) return {0, 0};

  // The first item alone decides the row's height, so items of one row should be equally high.
  const int height = items.front()->getHeight() + band;
  Section::HeaderComponent* current = headers.empty() ? nullptr : headers.front();
  if (current != nullptr) current->setTopLeftPosition(x0, y);
  items.front()->setTopLeftPosition(x0, y + band);
  addAndMakeVisible(items.front());
  int x = x0 + items.front()->getWidth() + kMargin;
  for (size_t i = 1; i < items.size(); ++i) {
    // A changed header pointer marks a section border. Only now is the previous header's last item
    // known, so its width is set here: two 100-wide items from x 20 end at 240, which makes the
    // header 220 wide.
    if (!headers.empty() && headers[i] != current) {
      if (current != nullptr) {
        current->setSize(items[i - 1]->getRight() - current->getX(), current->getHeight());
        addAndMakeVisible(current);
      }
      current = headers[i];
      // Two sections never share a header; a null one stays null.
      if (current != nullptr) current->setTopLeftPosition(x, y);
    }
    items[i]->setTopLeftPosition(x, y + band);
    x += items[i]->getWidth() + kMargin;
    addAndMakeVisible(items[i]);
  }
  // No border follows the last section, so its header is sized after the loop.
  if (current != nullptr) {
    current->setSize(items.back()->getRight() - current->getX(), current->getHeight());
    addAndMakeVisible(current);
  }
  return {items.back()->getRight(), height};
}

}  // namespace QuorvaneGUI
