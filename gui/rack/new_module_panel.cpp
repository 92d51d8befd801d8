/*
 * Lets a browser stand in for another component: DisplayOver takes over the target's parent and
 * bounds, shows the browser, hides the target and listens to it, and hiding the browser by
 * whatever route runs visibilityChanged, which shows the target again. The first showing with a
 * delegate fills both libraries through FillLibrary, which makes one ModuleItem per listed type
 * from the preview source and the factory's short name. A clicked item has the delegate create the
 * module, and ItemActivated hides the browser. A delegate must be set before DisplayOver, and the
 * bounds must be in place before the browser becomes visible.
 */
#include "gui/rack/new_module_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "engine/module_factory.h"
#include "gui/controls/font_factory.h"
#include "gui/rack/module_preview_image.h"

namespace QuorvaneGUI {

namespace {

constexpr int kCloseButtonSize = 16;
constexpr int kViewButtonWidth = 90;
constexpr int kViewButtonHeight = 18;
constexpr int kViewButtonGap = 10;
// Each label reserves two lines even for a name that needs one, so the previews of all usable
// items end at the same height.
constexpr int kNameLines = 2;
// Text may be squeezed to 80 percent of its width before it is shortened.
constexpr float kMinimumNameScale = 0.8f;

juce::Font BrowserFont() {
  return *FontFactory::GetFont("RobotoDroidBold.ttf", 10.5f, 0);
}

juce::String FromUtf8(const std::string& text) {
  return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Fills a library from the registry: one section per name, its items
// sorted by their labels, the sections by name.
template <class NamesOf, class TypesOf>
void FillLibrary(LibraryPanel& library, NewModulePanel::Delegate* delegate,
                 const NewModulePanel::PreviewSource& previews, NamesOf namesOf, TypesOf typesOf) {
  // A refill for another delegate starts from nothing, so no item keeps pointing at the former
  // one.
  library.Clear();
  Quorvane::ModuleFactory& factory = delegate->GetModuleFactory();
  for (const std::string& name : namesOf(factory)) {
    LibraryPanel::Section section;
    section.name = name;
    section.header->title = name;
    for (const std::string& typeName : typesOf(factory, name))
      section.items.push_back(new NewModulePanel::ModuleItem(typeName, delegate, previews));
    // The casts hold because only ModuleItems were pushed above. Items without a preview or name
    // have an empty label and so come first; equal labels keep the factory's order.
    std::stable_sort(section.items.begin(), section.items.end(),
                     [](LibraryItem* a, LibraryItem* b) {
                       return static_cast<NewModulePanel::ModuleItem*>(a)->GetLabelText() <
                              static_cast<NewModulePanel::ModuleItem*>(b)->GetLabelText();
                     });
    library.sections.push_back(std::move(section));
  }
  std::sort(library.sections.begin(), library.sections.end(),
            [](const LibraryPanel::Section& a, const LibraryPanel::Section& b) {
              return a.name < b.name;
            });
  library.UpdateLayout();
}

}  // namespace

// ---------------------------------------------------------------------------
// Buttons

CloseButton::CloseButton(juce::Component* owner) : juce::Button(juce::String()), owner(owner) {}

void CloseButton::paintButton(juce::Graphics& g, bool, bool) {
  // The clip to the square from 3 to 13 cuts the ends of the two-pixel strokes flat, leaving an
  // even margin of 3 in the 16-pixel button.
  g.reduceClipRegion(3, 3, 10, 10);
  g.setColour(juce::Colour(0xFFEEEEEE));
  g.drawLine(3.0f, 3.0f, 13.0f, 13.0f, 2.0f);
  g.drawLine(13.0f, 3.0f, 3.0f, 13.0f, 2.0f);
}

// Hiding is all that is needed here: the browser restores its target in visibilityChanged.
void CloseButton::clicked() {
  if (owner != nullptr) owner->setVisible(false);
}

NewModulePanel::ViewButton::ViewButton(NewModulePanel* owner)
    : juce::Button(juce::String()), owner(owner) {}

void NewModulePanel::ViewButton::paintButton(juce::Graphics& g, bool, bool) {
  const bool on = getToggleState();
  if (on) g.fillAll(juce::Colour(0xFF606060));
  g.setFont(BrowserFont());
  g.setColour(juce::Colour(on ? 0xFFFFFFFF : 0xFFEEEEEE));
  g.drawFittedText(getButtonText(), getLocalBounds(), juce::Justification::centred, 1);
}

void NewModulePanel::ViewButton::clicked() {
  // Pressing the view already shown does nothing, so a click can't leave both buttons off.
  if (getToggleState() || owner == nullptr) return;
  owner->ShowView(this);
}

// ---------------------------------------------------------------------------
// Items

NewModulePanel::ModuleItem::ModuleItem(const std::string& typeName, Delegate* delegate,
                                       const PreviewSource& previews)
    : delegate(delegate), typeName(typeName) {
  Quorvane::ModuleFactory& factory = delegate->GetModuleFactory();
  const std::string name = factory.GetMiniNameForTypeName(typeName);
  // An empty preview source counts as having no image; calling an empty std::function would throw.
  juce::Image preview = previews ? previews(*delegate, typeName) : juce::Image();
  if (!preview.isValid() || name.empty()) {
    std::fprintf(stderr, "Failed to find name or image for module with type \"%s\".\n",
                 typeName.c_str());
    // enabled stays false on this path: the item has no children, paints itself as a red strip 40
    // pixels wide and ignores Activate.
    setSize(40, kHeight);
    return;
  }
  const juce::Font font = BrowserFont();
  const int textHeight = static_cast<int>(font.getHeight());

  // JUCE images share their pixels when assigned, so the copy detaches the item from the source's
  // image.
  juce::Image shown = preview.createCopy();
  // Narrow previews are centred on a cleared canvas 200 pixels wide rather than stretched: one of
  // 150 pixels starts at x = 25. This also keeps their labels from becoming too narrow.
  if (shown.getWidth() < kPreviewWidth) {
    juce::Image padded(shown.getFormat(), kPreviewWidth, shown.getHeight(), true);
    juce::Graphics g(padded);
    g.drawImageAt(shown, (kPreviewWidth - shown.getWidth()) / 2, 0);
    shown = padded;
  }
  // The item's width is fixed here, from a height that sets aside a single text line. With a text
  // height of 10 the image gets 195 - 10 = 185 pixels, and a preview of 400 by 370 becomes 200
  // wide. LayoutContents later shortens the image for the two-line label but keeps this width; the
  // centred placement preserves the proportions.
  const int imageHeight = (kHeight - 5) - textHeight;
  const float scaledWidth = static_cast<float>(imageHeight) * static_cast<float>(shown.getWidth()) /
                            static_cast<float>(shown.getHeight());
  image.setImage(shown, juce::RectanglePlacement::centred);
  image.setSize(static_cast<int>(scaledWidth), imageHeight);
  // Neither child takes the mouse, so a click anywhere on the item reaches the item itself.
  image.setInterceptsMouseClicks(false, false);
  image.setTopLeftPosition(0, 0);
  addAndMakeVisible(image);

  // The narrowest panels leave about fifty pixels for the name: it takes the
  // label's full width and wraps onto a second line rather than being cut
  // short or squeezed much. First lines stay level along a row.
  label.setFont(font);
  label.setText(FromUtf8(name), juce::dontSendNotification);
  label.setJustificationType(juce::Justification::centredTop);
  label.setColour(juce::Label::textColourId, juce::Colour(0xFFEEEEEE));
  label.setBorderSize(juce::BorderSize<int>(0));
  label.setMinimumHorizontalScale(kMinimumNameScale);
  label.setSize(image.getWidth(), static_cast<int>(std::ceil(kNameLines * font.getHeight())));
  label.setInterceptsMouseClicks(false, false);
  addAndMakeVisible(label);

  // Must come before setSize, which calls resized and through it LayoutContents; while enabled is
  // false that returns at once, and the label would stay at the top, over the image.
  enabled = true;
  setSize(label.getWidth(), kHeight);
}

std::string NewModulePanel::ModuleItem::GetDescription() {
  return "Description not supported yet.";
}

void NewModulePanel::ModuleItem::Activate() {
  if (!enabled || delegate == nullptr) return;
  // The click comes from the framework's mouse handling: a module that
  // cannot be made is reported here, never thrown into it.
  try {
    delegate->CreateModule(typeName, -1, -1, nullptr, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Module browser: could not add a module of type %s: %s\n",
                 typeName.c_str(), e.what());
  }
}

void NewModulePanel::ModuleItem::LayoutContents() {
  if (!enabled) return;
  // With a label 20 pixels high in an item of 200, the image gets 177 and the label starts at 180,
  // which leaves a gap of 3.
  image.setSize(image.getWidth(), getHeight() - label.getHeight() - 3);
  label.setBounds(0, getHeight() - label.getHeight(), getWidth(), label.getHeight());
}

void NewModulePanel::ModuleItem::resized() {
  LayoutContents();
}

void NewModulePanel::ModuleItem::paint(juce::Graphics& g) {
  if (!enabled) g.fillAll(juce::Colour(0xFFFF0000));
}

void NewModulePanel::ModulesByCategoryLibrary::Refresh(Delegate* delegate,
                                                       const PreviewSource& previews) {
  // Items are built once per delegate and reused at each later showing. A preview source set after
  // that changes nothing until a different delegate arrives.
  if (delegate == lastDelegate) return;
  lastDelegate = delegate;
  FillLibrary(
      *this, delegate, previews,
      [](Quorvane::ModuleFactory& factory) { return factory.GetCategories(); },
      [](Quorvane::ModuleFactory& factory, const std::string& name) {
        return factory.GetTypeNamesForCategory(name);
      });
}

void NewModulePanel::ModulesByCollectionLibrary::Refresh(Delegate* delegate,
                                                         const PreviewSource& previews) {
  // This library remembers its delegate apart from its twin and makes its own items, so a type
  // listed in both has its preview asked for twice.
  if (delegate == lastDelegate) return;
  lastDelegate = delegate;
  FillLibrary(
      *this, delegate, previews,
      [](Quorvane::ModuleFactory& factory) { return factory.GetCollections(); },
      [](Quorvane::ModuleFactory& factory, const std::string& name) {
        return factory.GetTypeNamesForCollection(name);
      });
}

// ---------------------------------------------------------------------------
// The browser

NewModulePanel::NewModulePanel()
    : closeButton(this),
      byCategoryButton(this),
      byCollectionButton(this),
      byCategory(this),
      byCollection(this) {
  setVisible(false);
  closeButton.setSize(kCloseButtonSize, kCloseButtonSize);
  byCategoryButton.setSize(kViewButtonWidth, kViewButtonHeight);
  byCollectionButton.setSize(kViewButtonWidth, kViewButtonHeight);
  byCategoryButton.setButtonText("By Category");
  byCollectionButton.setButtonText("By Collection");
  byCategoryButton.setToggleState(true, juce::dontSendNotification);
  byCollectionButton.setToggleState(false, juce::dontSendNotification);
  // (26 - 18) / 2 puts the buttons at y = 4; the second one's x is 10 + 90 + 10 = 110.
  const int buttonY = (kTitleBarHeight - kViewButtonHeight) / 2;
  byCategoryButton.setTopLeftPosition(kViewButtonGap, buttonY);
  byCollectionButton.setTopLeftPosition(kViewButtonGap + kViewButtonWidth + kViewButtonGap,
                                        buttonY);

  // The false keeps the viewport from deleting the library, which is a member of this panel.
  viewport.setViewedComponent(&byCategory, false);
  viewport.setScrollBarsShown(true, false, false, false);

  byCategory.setVisible(true);
  byCollection.setVisible(true);
  byCategory.listener = this;
  byCollection.listener = this;

  // The collection view's button stays off screen: the browser shows the
  // categories.
  addAndMakeVisible(byCategoryButton);
  addAndMakeVisible(viewport);
  addAndMakeVisible(closeButton);
  resized();
}

NewModulePanel::~NewModulePanel() {
  // The target holds a bare pointer to this listener and may outlive the browser.
  if (watched != nullptr) watched->removeComponentListener(this);
  // The libraries are declared after the viewport and so destroyed before it; it must let go of
  // the one it shows first.
  viewport.setViewedComponent(nullptr, false);
}

void NewModulePanel::paint(juce::Graphics& g) {
  g.fillAll(juce::Colour(0xFF000000));
  g.setColour(juce::Colour(0xFF303030));
  g.fillRect(0, 0, getWidth(), kTitleBarHeight);
  g.setColour(juce::Colour(0xFF000000));
  g.fillRect(0, kTitleBarHeight, getWidth(), 1);
}

void NewModulePanel::resized() {
  closeButton.setTopRightPosition(getWidth() - 5, 5);
  viewport.setBounds(0, kTitleBarHeight, getWidth(), getHeight() - kTitleBarHeight);
  // The library out of view is laid out too, so ShowView only has to swap the two. The minimum
  // height lets a short library fill the viewport: a browser 600 high gives 574.
  for (LibraryPanel* library :
       {static_cast<LibraryPanel*>(&byCategory), static_cast<LibraryPanel*>(&byCollection)}) {
    library->setSize(getWidth(), library->getHeight());
    library->minimumHeight = getHeight() - kTitleBarHeight;
    library->UpdateLayout();
  }
}

// The two buttons act as a pair of which one is on. Their states are set without notification, so
// neither change counts as a further click.
void NewModulePanel::ShowView(ViewButton* pressed) {
  pressed->setToggleState(true, juce::dontSendNotification);
  const bool categories = pressed == &byCategoryButton;
  viewport.setViewedComponent(categories ? static_cast<juce::Component*>(&byCategory)
                                         : static_cast<juce::Component*>(&byCollection),
                              false);
  ViewButton& other = categories ? byCollectionButton : byCategoryButton;
  other.setToggleState(false, juce::dontSendNotification);
}

void NewModulePanel::DisplayOver(juce::Component* target) {
  if (delegate == nullptr) {
    std::fputs("NewModulePanel::DisplayOver called without an attached Delegate.\n", stderr);
    return;
  }
  // watched survives a close, and the listener stays with it, so the bounds have been followed
  // even while the browser was hidden. Showing it and raising it is enough.
  if (target == watched) {
    setVisible(true);
    toFront(true);
    return;
  }
  if (watched != nullptr) watched->removeComponentListener(this);
  watched = target;
  // Before setVisible, because becoming visible fills and lays out the libraries at the current
  // width.
  FollowWatched();
  setVisible(true);
  if (watched != nullptr) {
    watched->setVisible(false);
    watched->addComponentListener(this);
  }
}

// Bounds are relative to the parent, so the browser must share the target's parent before it
// copies them. When the target has been taken out of its parent, the browser leaves its own as
// well.
void NewModulePanel::FollowWatched() {
  if (watched == nullptr) return;
  juce::Component* parent = watched->getParentComponent();
  if (parent != getParentComponent()) {
    if (parent != nullptr) {
      // Added as it is, not made visible: showing fills and lays out the
      // libraries, which must wait for the bounds copied below (a browser
      // shown zero pixels wide found every section too wide for a row), and
      // a hidden browser stays hidden when its target moves elsewhere.
      parent->addChildComponent(this);
      toFront(true);
    } else if (getParentComponent() != nullptr) {
      getParentComponent()->removeChildComponent(this);
    }
  }
  setBounds(watched->getBounds());
}

void NewModulePanel::visibilityChanged() {
  if (!isVisible()) {
    if (watched == nullptr) return;
    watched->setVisible(true);
    // Asked again because showing the target can run callbacks that open the browser once more.
    if (!isVisible()) return;
  }
  if (delegate != nullptr) {
    byCategory.Refresh(delegate, previews);
    byCollection.Refresh(delegate, previews);
  }
}

void NewModulePanel::ItemActivated(LibraryItem*) {
  setVisible(false);
}

void NewModulePanel::componentMovedOrResized(juce::Component&, bool, bool) {
  FollowWatched();
}

void NewModulePanel::componentParentHierarchyChanged(juce::Component&) {
  FollowWatched();
}

// Runs while the target is being destroyed. watched must be null before the browser hides, or
// visibilityChanged would reach for the dying component; for that reason the target's visibility
// is restored here first.
void NewModulePanel::componentBeingDeleted(juce::Component& component) {
  component.setVisible(true);
  component.removeComponentListener(this);
  watched = nullptr;
  setVisible(false);
}

juce::Image NewModulePanel::RegistryPreview(Delegate& delegate, const std::string& typeName) {
  Quorvane::ModuleFactory& factory = delegate.GetModuleFactory();
  // Only a type with a panel class has a preview (asking for another would
  // leave a module in the registry's preview graph on every call).
  if (!factory.HasModuleGUI(typeName)) return {};
  try {
    const Quorvane::PreviewImagePtr preview = factory.GetImageForTypeName(typeName);
    // A null preview becomes an invalid image, which ModuleItem shows as missing, just like the
    // two other empty results here.
    return preview != nullptr ? preview->GetImage() : juce::Image();
  } catch (const std::exception& e) {
    // A panel that cannot be built: the item shows as missing.
    std::fprintf(stderr, "Module browser: no preview for module type %s: %s\n", typeName.c_str(),
                 e.what());
    return {};
  }
}

}  // namespace QuorvaneGUI
