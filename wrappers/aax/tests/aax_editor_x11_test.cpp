// The AAX plug-in's GUI with the fake engine's editor in a bare X11 window
// (run under Xvfb): the view size, the editor opened in the host's window
// under the HWND type (an X11 window id on Linux), the engine's resize
// requests reaching the host's view container while the view is open, and
// the editor gone once the view is closed; other container types open
// nothing.
#include <gtest/gtest.h>

#include "tests/support/x11_host_window.h"
#include "wrappers/aax/tests/support/aax_fixture.h"

namespace aaxtest {
namespace {

class EditorTest : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    ASSERT_TRUE(window_.ok()) << "no X display (the test runs under Xvfb)";
    SetEngineVariable(FakeEngine::kX11Variable, "1");
  }

  x11test::HostWindow window_{640, 480};
};

TEST_F(EditorTest, EditorOpensInTheHostsWindowAndCloses) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  ASSERT_TRUE(instance->MakeGUI());
  AAX_IEffectGUI* gui = instance->gui();
  AAX_Point size;
  ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.horz, static_cast<float>(FakeEngine::kEditorWidth));
  EXPECT_EQ(size.vert, static_cast<float>(FakeEngine::kEditorHeight));
  EXPECT_EQ(gui->GetViewSize(nullptr), AAX_ERROR_NULL_OBJECT);

  instance->container.type = AAX_eViewContainer_Type_HWND;
  instance->container.native = window_.handle();
  ASSERT_EQ(gui->SetViewContainer(&instance->container), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).editorOpens, 1);
  EXPECT_EQ(Report(engine).editorParent, reinterpret_cast<std::int64_t>(window_.handle()));
  const auto editor = window_.SoleChild();
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->width, static_cast<int>(size.horz));
  EXPECT_EQ(editor->height, static_cast<int>(size.vert));
  EXPECT_TRUE(editor->viewable);

  // The engine's resize request reaches the container: vertical = height.
  EngineRequest(engine, FakeEngine::kResizeRequest, (500 << 16) | 360);
  EXPECT_EQ(Report(engine).resizeAnswer, 1);
  ASSERT_EQ(instance->container.sizes.size(), 1u);
  EXPECT_EQ(instance->container.sizes[0].horz, 500.0f);
  EXPECT_EQ(instance->container.sizes[0].vert, 360.0f);

  ASSERT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).editorCloses, 1);
  window_.Sync();
  EXPECT_TRUE(window_.Children().empty());
  // Closed: a resize is answered and reaches no container.
  EngineRequest(engine, FakeEngine::kResizeRequest, (200 << 16) | 100);
  EXPECT_EQ(Report(engine).resizeAnswer, 1);
  EXPECT_EQ(instance->container.sizes.size(), 1u);

  // Open again, and destroy the GUI with its view open: the editor closes.
  ASSERT_EQ(gui->SetViewContainer(&instance->container), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).editorOpens, 2);
  instance->DestroyGUI();
  EXPECT_EQ(Report(engine).editorCloses, 2);
  window_.Sync();
  EXPECT_TRUE(window_.Children().empty());
}

TEST_F(EditorTest, OtherContainerTypesOpenNothing) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  ASSERT_TRUE(instance->MakeGUI());
  for (std::int32_t type : {std::int32_t{AAX_eViewContainer_Type_NULL},
                            std::int32_t{AAX_eViewContainer_Type_UIView}, std::int32_t{7}}) {
    instance->container.type = type;
    instance->container.native = window_.handle();
    ASSERT_EQ(instance->gui()->SetViewContainer(&instance->container), AAX_SUCCESS);
    ASSERT_EQ(instance->gui()->SetViewContainer(nullptr), AAX_SUCCESS);
  }
  // A known type without a native view opens nothing either.
  instance->container.type = AAX_eViewContainer_Type_HWND;
  instance->container.native = nullptr;
  ASSERT_EQ(instance->gui()->SetViewContainer(&instance->container), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).editorOpens, 0);
  window_.Sync();
  EXPECT_TRUE(window_.Children().empty());
  ASSERT_EQ(instance->gui()->SetViewContainer(nullptr), AAX_SUCCESS);
}

TEST_F(EditorTest, InstanceGoesBeforeItsGui) {
  auto instance = NewInstance();
  AEffect* engine = LastEngine();
  // A second GUI object of the same instance, kept past the instance.
  const aaxhost::Effect& effect = described_.collection.effects.at(0);
  AAX_IEffectGUI* gui = effect.createGUI();
  ASSERT_NE(gui, nullptr);
  ASSERT_EQ(gui->Initialize(instance->parameters()), AAX_SUCCESS);
  aaxhost::ViewContainer container;
  container.native = window_.handle();
  ASSERT_EQ(gui->SetViewContainer(&container), AAX_SUCCESS);
  EXPECT_EQ(Report(engine).editorOpens, 1);
  const std::size_t closed = ClosedReports().size();
  instance.reset();
  ASSERT_EQ(ClosedReports().size(), closed + 1);
  EXPECT_EQ(ClosedReports().back().editorCloses, 1);
  // The GUI reaches nothing now.
  AAX_Point size;
  EXPECT_EQ(gui->GetViewSize(&size), AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(gui->SetViewContainer(nullptr), AAX_SUCCESS);
  delete gui;
}

TEST_F(EditorTest, EngineWithoutAnEditor) {
  SetEngineVariable(FakeEngine::kEditorVariable, "none");
  auto instance = NewInstance();
  // The description of this process offered a GUI (its engine had an
  // editor); this engine has none: no size, nothing opens.
  ASSERT_TRUE(instance->MakeGUI());
  AAX_Point size;
  EXPECT_EQ(instance->gui()->GetViewSize(&size), AAX_ERROR_NULL_OBJECT);
  instance->container.native = window_.handle();
  ASSERT_EQ(instance->gui()->SetViewContainer(&instance->container), AAX_SUCCESS);
  window_.Sync();
  EXPECT_TRUE(window_.Children().empty());
}

}  // namespace
}  // namespace aaxtest
