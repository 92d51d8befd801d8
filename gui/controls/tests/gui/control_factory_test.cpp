// The control factory: every type name of both vocabularies, on small and on
// other panels, makes the right class with the right size, look, bitmaps and
// undo manager; names outside the vocabularies make nothing, and the loader
// reports them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "gui/controls/font_factory.h"
#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/image_factory.h"
#include "gui/controls/sketch_buttons.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_displays.h"
#include "gui/controls/sketch_jack.h"
#include "gui/controls/sketch_knob.h"
#include "gui/controls/tests/gui/support/control_test_support.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// juce::Image compares equal when both sides refer to the same shared pixel data, so the checks
// below need ImageFactory to hand out one stored bitmap per name, not a fresh copy with the same
// pixels. Two invalid images are equal too, which is why the callers first assert that the control
// has a bitmap.
juce::Image Bitmap(const std::string& name) {
  juce::Image image;
  ImageFactory::GetImage(image, ImageFactory::GetImagePath(), name);
  return image;
}

using Check = std::function<void(SketchControl&)>;

// A Sketch knob: no bitmap, no disc, only its pointer.
Check KnobLook(int diameter, uint32_t pointer, float thickness, float inner, float outer,
               bool rounded, float rim = 0.0f) {
  // Captured by value: the check runs after this call has returned, when references to the
  // parameters would dangle.
  return [=](SketchControl& control) {
    // The reference form of dynamic_cast throws std::bad_cast for a control of another class, so
    // no null check is needed. The floats below are compared exactly; a style value one rounding
    // step away from the table's literal fails.
    auto& knob = dynamic_cast<SketchControlKnob&>(control);
    const KnobStyle& style = knob.GetStyle();
    EXPECT_EQ(style.diameter, diameter);
    EXPECT_EQ(style.pointerColour, pointer);
    EXPECT_EQ(style.pointerThickness, thickness);
    EXPECT_EQ(style.pointerInnerRadius, inner);
    EXPECT_EQ(style.pointerOuterRadius, outer);
    EXPECT_EQ(style.roundedPointerEnds, rounded);
    EXPECT_EQ(style.rimWidth, rim);
    EXPECT_EQ(style.fillColour, 0u);
    // The angles are no parameters: all knobs of the table share one sweep, symmetric about zero
    // and 300 wide.
    EXPECT_EQ(style.startAngle, -150.0f);
    EXPECT_EQ(style.endAngle, 150.0f);
    EXPECT_TRUE(style.imageName.empty());
    EXPECT_FALSE(knob.GetImage().isValid());
  };
}

// A lamp that shows only its on bitmap, adjusted to the bitmap's size around
// its centre.
Check Lamp(const std::string& onImage, int adjustedSize) {
  return [=](SketchControl& control) {
    auto& led = dynamic_cast<SketchLed&>(control);
    EXPECT_FALSE(led.GetOffImage().isValid());
    // ASSERT leaves just this lambda, not the test, so the row loop goes on with the next type.
    ASSERT_TRUE(led.GetOnImage().isValid());
    EXPECT_EQ(led.GetOnImage(), Bitmap(onImage));
    // Taken before AdjustBounds changes the bounds. A led-2d of 10 x 10 at (0, 0) has its centre
    // at (5, 5); grown to 12 x 12 it must start at (-1, -1) to keep it.
    const juce::Rectangle<int> frame = led.getBounds();
    led.AdjustBounds();
    EXPECT_EQ(led.getWidth(), adjustedSize);
    EXPECT_EQ(led.getBounds().getCentre(), frame.getCentre());
  };
}

// A button drawn from name-up and name-down, its frame at offset inside the
// bitmaps, which are bitmapSize points wide and high.
Check ButtonImages(const std::string& name, int offset, juce::Point<int> bitmapSize) {
  return [=](SketchControl& control) {
    auto& button = dynamic_cast<SketchMomentaryButton&>(control);
    ASSERT_TRUE(button.HasImages());
    EXPECT_EQ(button.GetUpImage(), Bitmap(name + "-up"));
    EXPECT_EQ(button.GetDownImage(), Bitmap(name + "-down"));
    EXPECT_EQ(button.GetImageOffset(), juce::Point<int>(offset, offset));
    // A known start position makes the shift visible. For the shared push-button-green, a 16 x 16
    // frame with offset 12 becomes 40 x 40 at (88, 88); 12 + 16 + 12 = 40, so the frame lies in
    // the middle of the bitmap.
    button.setTopLeftPosition(100, 100);
    button.AdjustBounds();
    EXPECT_EQ(button.getBounds(),
              juce::Rectangle<int>(100 - offset, 100 - offset, bitmapSize.x, bitmapSize.y));
  };
}

Check Meter(uint32_t colour, int mode) {
  return [=](SketchControl& control) {
    // The expected mode is the position in the modes array of Vocabulary: 0 positive, 1 negative,
    // 2 bipolar.
    auto& meter = dynamic_cast<SketchMiniLevel&>(control);
    EXPECT_EQ(meter.GetColour(), colour);
    EXPECT_EQ(meter.GetMode(), mode);
  };
}

Check Display(int justification) {
  return [=](SketchControl& control) {
    auto& display = dynamic_cast<SketchTextDisplay&>(control);
    const TextStyle& style = display.GetStyle();
    EXPECT_EQ(style.textColour, 0xff000000u);
    EXPECT_EQ(style.backgroundColour, 0u);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(style.fontName, "Roboto-Droid-Medium.ttf");
    EXPECT_EQ(style.fontHeight, 12.0f);
    // These are juce::Justification flags: 32 centres vertically, and 4, 2 or 1 is added for
    // centre, right or left, which gives the table's 36, 34 and 33. The next line asks the
    // component itself, since a correct style does not prove that it was applied.
    EXPECT_EQ(style.justification, justification);
    EXPECT_EQ(display.getJustificationType().getFlags(), justification);
    const juce::Font* font = FontFactory::GetFont("Roboto-Droid-Medium.ttf", 12.0f, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(display.getFont(), *font);
  };
}

// For rows without a look to test. An empty Check would not do: the loop calls check for each row,
// and an empty std::function throws std::bad_function_call.
Check Nothing() {
  return [](SketchControl&) {};
}

// One expected result of CreateControl. Type and smallPanel together identify a row, since a name
// such as led-red occurs once for each kind of panel with different values. The type is a
// std::string because the mini-level names are put together at run time; cls is a type_index
// because type_info cannot be copied.
struct Row {
  std::string type;
  bool smallPanel;
  std::type_index cls;
  // A text display has width 0 but height 12 and still counts as a component; only two zeros mean
  // none.
  int width, height;  // component size as created; 0 x 0: no component
  Check check;
};

constexpr uint32_t kDark = 0xff262626u;
constexpr uint32_t kLight = 0xffe6e6e6u;

// Builds the table anew on each call: 16 rows for small panels and 34 for the shared vocabulary, 9
// of them from the loop at the end. Eight names stand in both parts, and the second test depends
// on that overlap. A type added to the factory is covered here once it has a row.
std::vector<Row> Vocabulary() {
  std::vector<Row> rows = {
      // Small-panel vocabulary.
      {"3x-knob", true, typeid(Sketch3xKnob), 48, 48,
       KnobLook(48, kDark, 3.0f, 0.165f, 0.57f, true)},
      {"2x-knob", true, typeid(Sketch2xKnob), 34, 34,
       KnobLook(34, kDark, 2.0f, 0.125f, 0.52f, true)},
      {"1x-knob", true, typeid(Sketch1xKnob), 14, 14,
       KnobLook(14, kLight, 2.0f, 0.0f, 0.58f, true)},
      {"jack", true, typeid(SketchJack), 16, 16, Nothing()},
      {"led-red", true, typeid(SketchLed), 20, 20, Lamp("sketch-led-red-on", 20)},
      {"led-green", true, typeid(SketchLed), 20, 20, Lamp("sketch-led-green-on", 20)},
      {"led-yellow", true, typeid(SketchLed), 20, 20, Lamp("sketch-led-yellow-on", 20)},
      {"led-orange", true, typeid(SketchLed), 20, 20, Lamp("sketch-led-orange-on", 20)},
      {"led-blue", true, typeid(SketchLed), 20, 20, Lamp("sketch-led-blue-on", 20)},
      {"push-button-red", true, typeid(SketchMomentaryButton), 32, 36,
       ButtonImages("sketch-push-button-red", 0, {32, 36})},
      {"push-button-blue", true, typeid(SketchMomentaryButton), 32, 36,
       ButtonImages("sketch-push-button-blue", 0, {32, 36})},
      {"push-button-green", true, typeid(SketchMomentaryButton), 32, 36,
       ButtonImages("sketch-push-button-green", 0, {32, 36})},
      {"push-button-orange", true, typeid(SketchMomentaryButton), 32, 36,
       ButtonImages("sketch-push-button-orange", 0, {32, 36})},
      {"text-display-center", true, typeid(SketchTextDisplay), 0, 12, Display(36)},
      {"text-display-right", true, typeid(SketchTextDisplayRight), 0, 12, Display(34)},
      {"text-display-left", true, typeid(SketchTextDisplayLeft), 0, 12, Display(33)},
      // Shared vocabulary.
      {"led-2d", false, typeid(SketchLed), 10, 10, Lamp("sketch-led-2d-on", 12)},
      {"led-red", false, typeid(SketchLed), 10, 10, Lamp("sketch-led-red-modern-on", 14)},
      {"led-orange", false, typeid(SketchLed), 10, 10, Lamp("sketch-led-orange-modern-on", 14)},
      {"led-green", false, typeid(SketchLed), 10, 10, Lamp("sketch-led-green-modern-on", 14)},
      {"push-button-invisible", false, typeid(SketchInvisibleMomentaryButton), 20, 20,
       [](SketchControl& control) {
         // Asked through MomentaryButton, since this row does not promise a SketchMomentaryButton.
         EXPECT_FALSE(dynamic_cast<MomentaryButton&>(control).HasImages());
       }},
      {"placeholder", false, typeid(SketchControlPlaceholder), 0, 0, Nothing()},
      {"jack-orange", false, typeid(SketchJack), 16, 16, Nothing()},
      {"jack-blue", false, typeid(SketchJack), 16, 16, Nothing()},
      {"jack-grey", false, typeid(SketchJack), 16, 16, Nothing()},
      {"push-button-green", false, typeid(SketchMomentaryButton), 16, 16,
       ButtonImages("sketch-push-button-green-modern", 12, {40, 40})},
      {"push-button-orange", false, typeid(SketchMomentaryButton), 16, 16,
       ButtonImages("sketch-push-button-orange-modern", 12, {40, 40})},
      {"play-button-green-big", false, typeid(SketchMomentaryButton), 42, 42,
       ButtonImages("sketch-play-button-big", 9, {60, 60})},
      {"play-button-green-small", false, typeid(SketchMomentaryButton), 34, 34,
       ButtonImages("sketch-play-button-small", 8, {50, 50})},
      {"3x-knob-modern", false, typeid(Sketch3xKnobModern), 38, 38,
       KnobLook(38, 0xffe2e2e2u, 3.0f, 0.734f, 0.735f, true)},
      {"2x-knob-modern", false, typeid(Sketch2xKnobModern), 28, 28,
       KnobLook(28, 0xffe2e2e2u, 3.0f, 0.642f, 0.643f, true)},
      {"3x-knob-vintage", false, typeid(Sketch3xKnobVintage), 38, 38,
       KnobLook(38, 0xffe2e2e2u, 2.0f, 0.75f, 0.87f, true)},
      {"2x-knob-vintage", false, typeid(Sketch2xKnobVintage), 28, 28,
       KnobLook(28, 0xffe2e2e2u, 2.0f, 0.77f, 0.84f, true)},
      {"1x-knob-light-grey", false, typeid(Sketch1xKnobLightGrey), 16, 16,
       KnobLook(16, 0xff474747u, 1.0f, 0.25f, 0.98f, false)},
      {"1x-knob-dark-grey", false, typeid(Sketch1xKnobDarkGrey), 16, 16,
       KnobLook(16, 0xffddddddu, 1.0f, 0.25f, 0.98f, false)},
      {"2x-effect-knob", false, typeid(Sketch2xEffectKnob), 29, 29,
       [](SketchControl& control) {
         // KnobLook returns a check, which is called at once here; its last argument expects a rim
         // of 3 where the other knobs expect 0.
         KnobLook(29, 0xffdfdfdfu, 2.0f, 0.0f, 1.0f, false, 3.0f)(control);
         EXPECT_EQ(dynamic_cast<Sketch2xEffectKnob&>(control).GetHaloColour(), 0xff494949u);
       }},
      {"white-key", false, typeid(SketchMomentaryButton), 22, 22,
       ButtonImages("quorvane-rk3-keyboard-white", 4, {30, 30})},
      {"black-key", false, typeid(SketchMomentaryButton), 22, 22,
       ButtonImages("quorvane-rk3-keyboard-black", 4, {30, 30})},
      {"text-display-center", false, typeid(SketchTextDisplay), 0, 12, Display(36)},
      {"text-display-right", false, typeid(SketchTextDisplayRight), 0, 12, Display(34)},
      {"text-display-left", false, typeid(SketchTextDisplayLeft), 0, 12, Display(33)},
  };
  const struct {
    const char* name;
    uint32_t colour;
  } meters[] = {{"green", 0xff9be14cu}, {"orange", 0xffefa658u}, {"red", 0xffe43636u}};
  // The order matters, because the index goes to Meter as the expected mode. Three colours times
  // three modes give nine rows, from mini-level-green-positive with mode 0 to
  // mini-level-red-bipolar with mode 2.
  const char* modes[] = {"positive", "negative", "bipolar"};
  for (const auto& meter : meters)
    for (int mode = 0; mode < 3; ++mode)
      rows.push_back({std::string("mini-level-") + meter.name + "-" + modes[mode], false,
                      typeid(SketchMiniLevel), 6, 16, Meter(meter.colour, mode)});
  return rows;
}

class ControlFactoryTest : public ::testing::Test {
 protected:
  // Runs before each test body and so ahead of the first bitmap or font lookup.
  void SetUp() override { testing::UseTestFolders(); }
  // Declared before manager, which is given its address: members are destroyed in reverse order,
  // so the float outlives the manager.
  float watched = 0.0f;
  testing::FloatUndoManager manager{&watched};
};

TEST_F(ControlFactoryTest, EveryTypeNameMakesItsClassWithItsSizeLookAndManager) {
  for (const Row& row : Vocabulary()) {
    // The panel kind is part of the trace because eight names come up twice. The trace also marks
    // failures inside row.check.
    SCOPED_TRACE(row.type + (row.smallPanel ? " (small panel)" : ""));
    // The capture spans just the creation; the bitmap lookups made by the checks come after it has
    // ended.
    CaptureStderr();
    std::unique_ptr<SketchControl> control(
        GUIDefinitionLoader::CreateControl(row.type, &manager, row.smallPanel));
    // Every bitmap named exists: nothing is reported.
    EXPECT_EQ(GetCapturedStderr(), "");
    // Fatal, as the next line dereferences the control: the first type that makes nothing ends the
    // test.
    ASSERT_NE(control, nullptr);
    // typeid of a dereferenced polymorphic pointer gives the object's real class. The dynamic_cast
    // in the checks also accepts derived classes, so Display alone could not tell
    // SketchTextDisplayRight from SketchTextDisplay.
    EXPECT_EQ(std::type_index(typeid(*control)), row.cls);
    // A cast across to another base class. The pointer form gives null for a control that is no
    // component, which is what the placeholder's row expects.
    auto* component = dynamic_cast<juce::Component*>(control.get());
    if (row.width == 0 && row.height == 0) {
      EXPECT_EQ(component, nullptr);
    } else {
      ASSERT_NE(component, nullptr);
      EXPECT_EQ(component->getWidth(), row.width);
      EXPECT_EQ(component->getHeight(), row.height);
    }
    // The small-panel vocabulary goes without the manager; the shared one
    // gives it to every control that records undo steps.
    const bool undoable = row.cls != typeid(SketchJack) && row.cls != typeid(SketchMiniLevel) &&
                          row.cls != typeid(SketchControlPlaceholder);
    auto* user = dynamic_cast<UndoRedoManagerUser*>(control.get());
    // Tested in both directions: a jack must not be a manager user and an LED must be one. A
    // small-panel LED is still a user; it just holds no manager.
    EXPECT_EQ(user != nullptr, undoable);
    if (user != nullptr) EXPECT_EQ(user->GetUndoRedoManager(), row.smallPanel ? nullptr : &manager);
    // Runs last because Lamp and ButtonImages call AdjustBounds, which changes the size compared
    // above: a led-2d is 10 wide when created and 12 afterwards.
    row.check(*control);
  }
}

TEST_F(ControlFactoryTest, OnSmallPanelsTheSmallVocabularyComesFirstThenTheShared) {
  // Kept in a variable because the rows are scanned in two nested loops and small points into this
  // vector.
  const std::vector<Row> rows = Vocabulary();
  for (const Row& row : rows) {
    if (row.smallPanel) continue;
    SCOPED_TRACE(row.type);
    std::unique_ptr<SketchControl> control(
        GUIDefinitionLoader::CreateControl(row.type, &manager, true));
    ASSERT_NE(control, nullptr);
    // Stays null for a name that only the shared vocabulary has, such as led-2d. No type occurs
    // twice among the small-panel rows, so the order of the scan does not matter.
    const Row* small = nullptr;
    for (const Row& candidate : rows)
      if (candidate.smallPanel && candidate.type == row.type) small = &candidate;
    auto* component = dynamic_cast<juce::Component*>(control.get());
    auto* user = dynamic_cast<UndoRedoManagerUser*>(control.get());
    if (small != nullptr) {
      // A name of both vocabularies takes its small-panel form, without manager.
      EXPECT_EQ(std::type_index(typeid(*control)), small->cls);
      ASSERT_NE(component, nullptr);
      // For led-red the width tells the forms apart, 20 against 10, while the class is SketchLed
      // in both. The text displays agree in class and width, so there the missing manager below is
      // the telling difference.
      EXPECT_EQ(component->getWidth(), small->width);
      ASSERT_NE(user, nullptr);
      EXPECT_EQ(user->GetUndoRedoManager(), nullptr);
    } else {
      EXPECT_EQ(std::type_index(typeid(*control)), row.cls);
      if (user != nullptr) EXPECT_EQ(user->GetUndoRedoManager(), &manager);
    }
  }
}

TEST_F(ControlFactoryTest, NamesOutsideTheVocabulariesMakeNothingAndTheLoaderSaysSo) {
  // Exactly the eight small-panel names that have no shared row.
  for (const char* type : {"3x-knob", "2x-knob", "1x-knob", "jack", "led-blue", "led-yellow",
                           "push-button-red", "push-button-blue"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(GUIDefinitionLoader::CreateControl(type, &manager, false), nullptr);
  }
  // Near misses show that the whole name must match: other case, a trailing space, a meter without
  // its mode or with an unknown colour, a known name with one more suffix.
  for (const char* type : {"", "knob", "3X-KNOB", "jack ", "led-purple", "mini-level-green",
                           "mini-level-blue-positive", "text-display", "2x-effect-knob-modern"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(GUIDefinitionLoader::CreateControl(type, &manager, false), nullptr);
    EXPECT_EQ(GUIDefinitionLoader::CreateControl(type, &manager, true), nullptr);
  }

  // AddControl is the hook through which the loader hands over a created control, so the list
  // shows what would have reached a panel. The type is copied as text and does not depend on the
  // control's lifetime.
  struct Loader : GUIDefinitionLoader {
    Loader() : GUIDefinitionLoader(nullptr) {}
    void AddControl(SketchControl* control, int, int, int, int) override {
      placed.push_back(control->type);
    }
    std::vector<std::string> placed;
  } loader;
  CaptureStderr();
  // True although two of the four entries make nothing: an unknown type is reported and skipped,
  // and loading goes on with the next entry. The second argument is the name that the messages
  // show.
  EXPECT_TRUE(loader.LoadString(
      "{ {type = 'led-blue'}, {type = '2x-knob-modern'}, {type = 'led-purple', link = 'outGate'},"
      " {type = 'mini-level-red-bipolar'} }",
      "Fixture.zyq-gui", false));
  EXPECT_EQ(GetCapturedStderr(),
            "GUIDefinitionLoader::InternalLoad: could not create control of type led-blue from "
            "Fixture.zyq-gui\n"
            "GUIDefinitionLoader::InternalLoad: could not create control of type led-purple from "
            "Fixture.zyq-gui\n");
  EXPECT_EQ(loader.placed, (std::vector<std::string>{"2x-knob-modern", "mini-level-red-bipolar"}));
}

}  // namespace
}  // namespace QuorvaneGUI
