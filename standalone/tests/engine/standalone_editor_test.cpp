// The standalone program's main window with the real engine: the engine's
// editor opens inside the window where the editor belongs, at the editor's
// size, and shows the product script's title bar.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/testing/gui_test_support.h"
#include "plugin/gui_root/zyq_gui_imp.h"
#include "plugin/vst2/shell/generic_vst_plugin.h"
#include "plugin/vst2/shell/generic_vst_plugin_editor.h"
#include "standalone/main_content_component.h"
#include "standalone/tests/support/fakes.h"

namespace {

TEST(StandaloneEditor, TheMainWindowShowsTheEnginesEditor) {
  setenv("PROGRAMFILES", QUORVANE_STAGE_ROOT, 1);
  const auto folder = quorvane::guitest::TestFolder("standalone_editor");
  zyq::HostOptions options;
  options.entry = &GenericVSTPluginMain;
  options.midiPorts = std::make_unique<zyq::testing::FakeMidiInputs>(
      std::make_shared<zyq::testing::FakeMidiInputs::State>());
  options.settingsFile = folder / "Settings" / "Standalone Settings.json";
  options.deviceTypes = [](juce::OwnedArray<juce::AudioIODeviceType>& types) {
    zyq::testing::AddFakeDeviceTypes({{"Fake", {zyq::testing::FakeDeviceProfile{"Out", 2}}}},
                                     types);
  };
  {
    // The program's main window, without the set-up dialog that its first
    // start opens: a window with the host component as its content.
    zyq::MainContentComponent content(std::move(options));
    juce::DocumentWindow window("Quorvane RK-3", juce::Colours::black,
                                juce::DocumentWindow::closeButton, true);
    window.setUsingNativeTitleBar(true);
    window.setContentNonOwned(&content, true);
    window.setVisible(true);
    ASSERT_TRUE(content.loadPlugin());
    AEffect* effect = content.effect();
    ASSERT_NE(effect, nullptr);
    auto* plugin = static_cast<GenericVSTPlugin*>(Vst2::PluginBase::FromAeffect(effect));
    ASSERT_NE(plugin, nullptr);
    auto* editor = static_cast<GenericVSTPluginEditor*>(plugin->getEditor());
    ASSERT_TRUE(editor->isOpen());
    ZyqGUIImp* gui = editor->gui();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->parentWindow(), window.getWindowHandle());
    quorvane::guitest::PumpMessages(300);

    // The editor fills the window's content, which has the editor's size.
    EXPECT_TRUE(gui->wrapper()->isShowing());
    EXPECT_EQ(content.getWidth(), 1200);
    EXPECT_EQ(content.getHeight(), 760);
    EXPECT_EQ(gui->wrapper()->getScreenBounds(), content.getScreenBounds());

    // The product script paints the title bar: its rule along the foot.
    const juce::Image shot =
        gui->component()->createComponentSnapshot(gui->component()->getLocalBounds(), true, 1.0f);
    quorvane::guitest::SaveScreenshot(shot, "standalone_editor");
    EXPECT_EQ(quorvane::guitest::CountPixels(shot, {0, 38, 1200, 2}, 0xFF4F8CB8), 2400);
    // Below it the running patch's racks fill the script's viewport.
    EXPECT_EQ(quorvane::guitest::Argb(shot, 600, 400), 0xFF111111u);
    window.clearContentComponent();
  }
  quorvane::guitest::PumpMessages(50);
}

}  // namespace
