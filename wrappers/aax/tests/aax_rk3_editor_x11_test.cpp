// The AAX plug-in's GUI with the real engine library (the build's staged
// product folder) in a bare X11 window under Xvfb: a host that destroys its
// window before it closes the view, or before it destroys the GUI, lives on,
// and no X error of the editor's reaches the host's own handler.
#include <gtest/gtest.h>

#include <memory>

#include "plugin/rk3/tests/support/rk3_host_support.h"
#include "tests/support/x11_host_window.h"
#include "wrappers/aax/testhost/aax_test_host.h"

namespace {

aaxhost::Module& PluginModule() {
  static aaxhost::Module module(QUORVANE_AAX_MODULE);
  return module;
}

class Rk3AaxEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rk3::UseStagedProduct();
    ASSERT_TRUE(PluginModule().Loaded()) << PluginModule().Error();
    ASSERT_EQ(aaxhost::Describe(PluginModule(), collection_), AAX_SUCCESS);
    ASSERT_EQ(collection_.effects.size(), 1u);
    const aaxhost::Effect& effect = collection_.effects[0];
    instance_ = std::make_unique<aaxhost::Instance>(effect, effect.components[0], 48000.0);
    ASSERT_EQ(instance_->initializeResult(), AAX_SUCCESS);
    ASSERT_TRUE(instance_->MakeGUI());
  }
  void TearDown() override {
    instance_.reset();
    EXPECT_EQ(hostErrors_.Count(), 0) << x11test::HostXErrors::Describe();
  }

  // Opens the view in the window; true when the editor's window is in it.
  bool Open(x11test::HostWindow& window) {
    instance_->container.type = AAX_eViewContainer_Type_HWND;
    instance_->container.native = window.handle();
    EXPECT_EQ(instance_->gui()->SetViewContainer(&instance_->container), AAX_SUCCESS);
    window.Sync();
    return window.Children().size() == 1u;
  }

  // The host's handler, in place before the engine loads.
  x11test::HostXErrors::Since hostErrors_;
  aaxhost::Collection collection_;
  std::unique_ptr<aaxhost::Instance> instance_;
};

TEST_F(Rk3AaxEditorTest, OpensAndClosesWithoutAnXError) {
  x11test::HostWindow window(1200, 760);
  ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Open(window));
    ASSERT_EQ(instance_->gui()->SetViewContainer(nullptr), AAX_SUCCESS);
    window.Sync();
    EXPECT_TRUE(window.Children().empty());
  }
}

TEST_F(Rk3AaxEditorTest, SurvivesTheHostDestroyingItsWindowBeforeTheClose) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    x11test::HostWindow window(1200, 760);
    ASSERT_TRUE(window.ok()) << "no X display (the test runs under Xvfb)";
    ASSERT_TRUE(Open(window));
    window.Destroy();
    ASSERT_EQ(instance_->gui()->SetViewContainer(nullptr), AAX_SUCCESS);
  }
  // Then the GUI itself goes after its window did.
  x11test::HostWindow window(1200, 760);
  ASSERT_TRUE(Open(window));
  window.Destroy();
  instance_->DestroyGUI();
}

}  // namespace
