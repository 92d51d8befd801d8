#pragma once
// The module browser: a panel that covers the rack view and shows every
// module type of the registry as a preview with its short name, in sections
// by category; a click on a type adds a module of it to the patch and closes
// the browser. The patch document is its delegate. GUI thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "document/module_browser_delegate.h"
#include "gui/rack/library_panel.h"

namespace QuorvaneGUI {

// The close button of a panel: a cross that hides its owner.
class CloseButton : public juce::Button {
 public:
  explicit CloseButton(juce::Component* owner);
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
  void clicked() override;

 private:
  juce::Component* owner;
};

class NewModulePanel : public juce::Component,
                       public juce::ComponentListener,
                       public LibraryPanel::ActionListener {
 public:
  using Delegate = ModuleBrowserDelegate;
  // The preview image of a module type; an invalid image when it has none.
  using PreviewSource = std::function<juce::Image(Delegate&, const std::string& typeName)>;

  static constexpr int kTitleBarHeight = 26;

  class ViewButton : public juce::Button {
   public:
    explicit ViewButton(NewModulePanel* owner);
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void clicked() override;

   private:
    NewModulePanel* owner;
  };

  // One module type: its preview over its short name.
  class ModuleItem : public LibraryItem {
   public:
    static constexpr int kHeight = 200;
    static constexpr int kPreviewWidth = 200;

    ModuleItem(const std::string& typeName, Delegate* delegate, const PreviewSource& previews);
    std::string GetDescription() override;
    void Activate() override;
    virtual void LayoutContents();
    void resized() override;
    void paint(juce::Graphics& g) override;

    bool IsEnabled() const { return enabled; }
    const std::string& GetTypeName() const { return typeName; }
    juce::String GetLabelText() const { return label.getText(); }
    const juce::ImageComponent& GetImageComponent() const { return image; }
    const juce::Label& GetLabel() const { return label; }

   private:
    Delegate* delegate;
    std::string typeName;
    juce::ImageComponent image;
    juce::Label label;
    bool enabled = false;
  };

  // The library filled by category; its twin by collection.
  class ModulesByCategoryLibrary : public LibraryPanel {
   public:
    using LibraryPanel::LibraryPanel;
    void Refresh(Delegate* delegate, const PreviewSource& previews);
    Delegate* lastDelegate = nullptr;
  };
  class ModulesByCollectionLibrary : public LibraryPanel {
   public:
    using LibraryPanel::LibraryPanel;
    void Refresh(Delegate* delegate, const PreviewSource& previews);
    Delegate* lastDelegate = nullptr;
  };

  NewModulePanel();
  ~NewModulePanel() override;

  void SetDelegate(Delegate* newDelegate) { delegate = newDelegate; }
  Delegate* GetDelegate() const { return delegate; }
  // Shows the browser in place of target (which it hides while it shows).
  void DisplayOver(juce::Component* target);
  // Where previews come from; by default the module registry's images.
  void SetPreviewSource(PreviewSource source) { previews = std::move(source); }

  void ItemActivated(LibraryItem* item) override;

  void paint(juce::Graphics& g) override;
  void resized() override;
  void mouseDown(const juce::MouseEvent&) override {}
  void mouseUp(const juce::MouseEvent&) override {}
  void visibilityChanged() override;

  void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;
  void componentParentHierarchyChanged(juce::Component& component) override;
  void componentBeingDeleted(juce::Component& component) override;

  juce::Component* GetWatched() const { return watched; }
  ModulesByCategoryLibrary& GetCategoryLibrary() { return byCategory; }
  ModulesByCollectionLibrary& GetCollectionLibrary() { return byCollection; }
  juce::Viewport& GetViewport() { return viewport; }
  ViewButton& GetByCategoryButton() { return byCategoryButton; }
  ViewButton& GetByCollectionButton() { return byCollectionButton; }
  CloseButton& GetCloseButton() { return closeButton; }

  // The registry's preview image of a type, as a framework image.
  static juce::Image RegistryPreview(Delegate& delegate, const std::string& typeName);

 private:
  friend class ViewButton;
  void FollowWatched();
  void ShowView(ViewButton* pressed);

  juce::Component* watched = nullptr;
  Delegate* delegate = nullptr;
  CloseButton closeButton;
  ViewButton byCategoryButton;
  ViewButton byCollectionButton;
  juce::Viewport viewport;
  ModulesByCategoryLibrary byCategory;
  ModulesByCollectionLibrary byCollection;
  PreviewSource previews = &NewModulePanel::RegistryPreview;
};

}  // namespace QuorvaneGUI
