/*
 * Gives the control tests their bitmaps, fonts, mouse events, a float to undo and a way to paint
 * components off screen. UseTestFolders draws the bitmaps with WriteBitmap and then points the
 * font and image factories at the folders, so a test has to call it before it builds a control
 * that loads either. Render paints a component into an image whose pixels a test can read.
 * RepaintRecorder counts the repaints a component asks for, and PaintPending answers them through
 * Render.
 */
#include "gui/controls/tests/gui/support/control_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gui/controls/font_factory.h"
#include "gui/controls/image_factory.h"
#include "gui/testing/gui_test_support.h"
#include "script/toolkit/bitmaps.h"

#ifndef QUORVANE_STAGED_FONTS
#error QUORVANE_STAGED_FONTS must name the staged Fonts folder
#endif

namespace QuorvaneGUI::testing {

namespace fs = std::filesystem;

namespace {

// A bitmap of width x height points, stored at twice the size; a disc is
// drawn inset points inside the edges.
void WriteBitmap(const fs::path& folder, const std::string& name, int width, int height,
                 juce::Colour colour, bool disc, float inset = 0.0f) {
  // The doubled size and the "@2x.png" ending belong together: ImageFactory gives a loaded image a
  // scaling of one half, so a bitmap of 34 x 34 points is stored as 68 x 68 pixels and measures 34
  // points again.
  juce::Image image = quorvane::guitest::ClearImage(width * 2, height * 2);
  {
    // The inner block ends the Graphics before the image is saved, so the drawing is complete when
    // the pixels are read.
    juce::Graphics g(image);
    g.setColour(colour);
    // inset is in points and is doubled like the size: 12 on a 40-point button takes 24 pixels
    // from each side of 80 and leaves a disc 32 pixels, or 16 points, across.
    if (disc)
      g.fillEllipse(image.getBounds().toFloat().reduced(inset * 2.0f));
    else
      g.fillAll();
  }
  // A failed assertion leaves only this helper; UseTestFolders goes on with the next bitmap and
  // the running test is marked as failed.
  ASSERT_TRUE(zyq::toolkit::SavePngFile(image, (folder / (name + "@2x.png")).string()));
}

}  // namespace

void UseTestFolders() {
  // All tests of a program share the folder made by the first call. The flag is set before the
  // work, so a first call that failed is not repeated.
  static bool done = false;
  if (done) return;
  done = true;
  FontFactory::SetFontPath(QUORVANE_STAGED_FONTS);
  // A folder of the running test's own: test programs run in parallel, and
  // TestFolder empties the folder it names.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test, for instance in static set-up, there is no test info and the folder is
  // called control_bitmaps__.
  const fs::path folder = quorvane::guitest::TestFolder(
      std::string("control_bitmaps_") + (test != nullptr ? test->test_suite_name() : "") + "_" +
      (test != nullptr ? test->name() : ""));
  WriteBitmap(folder, "knob-blue", 34, 34, juce::Colour(0xff3060c0u), true);
  WriteBitmap(folder, "tall-knob", 34, 40, juce::Colour(0xff3060c0u), false);
  const struct {
    const char* name;
    juce::uint32 on;
  } lamps[] = {{"red", 0xffff4040u},
               {"green", 0xff5dff0au},
               {"yellow", 0xfffaff71u},
               {"orange", 0xffff8214u},
               {"blue", 0xff1414ffu}};
  for (const auto& lamp : lamps) {
    WriteBitmap(folder, std::string("led-") + lamp.name + "-off", 20, 20, juce::Colour(0xff303030u),
                true);
    WriteBitmap(folder, std::string("led-") + lamp.name + "-on", 20, 20, juce::Colour(lamp.on),
                true);
  }
  WriteBitmap(folder, "p-led-green-off", 20, 20, juce::Colour(0xff202020u), true);
  WriteBitmap(folder, "p-led-green-on", 20, 20, juce::Colour(0xff00ff00u), true);
  WriteBitmap(folder, "wide-led-on", 24, 24, juce::Colour(0xffffffffu), true);
  WriteBitmap(folder, "push-up", 40, 44, juce::Colour(0xff00a000u), false);
  WriteBitmap(folder, "push-down", 40, 44, juce::Colour(0xffa00000u), false);
  WriteBitmap(folder, "lonely-up", 20, 20, juce::Colour(0xff00a000u), false);
  WriteBitmap(folder, "odd-up", 20, 20, juce::Colour(0xff00a000u), false);
  WriteBitmap(folder, "odd-down", 22, 22, juce::Colour(0xffa00000u), false);
  // The bitmaps the control factory names.
  for (const auto& lamp : lamps)
    WriteBitmap(folder, std::string("sketch-led-") + lamp.name + "-on", 20, 20,
                juce::Colour(lamp.on), true);
  // The three modern lamps share one colour, so a pixel does not tell them apart.
  for (const char* name : {"red", "orange", "green"})
    WriteBitmap(folder, std::string("sketch-led-") + name + "-modern-on", 14, 14,
                juce::Colour(0xffff4040u), true);
  WriteBitmap(folder, "sketch-led-2d-on", 12, 12, juce::Colour(0xffffe000u), true);
  const struct {
    const char* name;
    int width, height;
    float margin;
    juce::uint32 up;
  } buttons[] = {{"sketch-push-button-red", 32, 36, 0, 0xffe04040u},
                 {"sketch-push-button-blue", 32, 36, 0, 0xff4060e0u},
                 {"sketch-push-button-green", 32, 36, 0, 0xff50c050u},
                 {"sketch-push-button-orange", 32, 36, 0, 0xffefa658u},
                 {"sketch-push-button-green-modern", 40, 40, 12, 0xff50c050u},
                 {"sketch-push-button-orange-modern", 40, 40, 12, 0xffefa658u},
                 {"sketch-play-button-big", 60, 60, 9, 0xff50c050u},
                 {"sketch-play-button-small", 50, 50, 8, 0xff50c050u},
                 {"quorvane-rk3-keyboard-white", 30, 30, 4, 0xfff0f0f0u},
                 {"quorvane-rk3-keyboard-black", 30, 30, 4, 0xff202020u}};
  // The down bitmap has the size and margin of the up one and only a darker colour, so one pixel
  // inside the disc shows which state is drawn.
  for (const auto& button : buttons) {
    WriteBitmap(folder, std::string(button.name) + "-up", button.width, button.height,
                juce::Colour(button.up), true, button.margin);
    WriteBitmap(folder, std::string(button.name) + "-down", button.width, button.height,
                juce::Colour(button.up).darker(0.6f), true, button.margin);
  }
  // This comes after the writing because ImageFactory remembers a file it could not find and would
  // go on answering with a null image after the file had appeared.
  ImageFactory::SetImagePath(folder.string());
}

// c serves as both the receiving and the original component. The press position and time equal
// those of the event and the last argument says that the mouse was not dragged, so the event has
// no drag distance.
juce::MouseEvent MouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods,
                         int clicks) {
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                          now, {x, y}, now, clicks, false);
}

// The float is read at the time of the call, through a pointer the manager does not own, so it
// must outlive the manager.
zyq::LlonSnapshot FloatUndoManager::TakeSnapshot() {
  return zyq::MakeSnapshot(zyq::Llon(*watched));
}

// Reads the number that TakeSnapshot stored, so it expects a non-null snapshot of that form.
void FloatUndoManager::RestoreSnapshot(const zyq::LlonSnapshot& snapshot) {
  *watched = static_cast<float>(snapshot->number);
}

juce::Image Render(juce::Component& component, int scale) {
  juce::Image image =
      quorvane::guitest::ClearImage(component.getWidth() * scale, component.getHeight() * scale);
  juce::Graphics g(image);
  // One point becomes scale pixels: at scale 3 the point (10, 10) is read at pixel (30, 30).
  g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
  // Paints the children too; true leaves the component's own alpha level out of the result.
  component.paintEntireComponent(g, true);
  return image;
}

RepaintRecorder& RepaintRecorder::Attach(juce::Component& component) {
  auto* recorder = new RepaintRecorder(component);
  // JUCE drops the repaint requests of an invisible component before they reach its cached image,
  // so without this the recorder would count nothing.
  component.setVisible(true);
  component.setCachedComponentImage(recorder);
  return *recorder;
}

bool RepaintRecorder::PaintPending() {
  if (requests == 0) return false;
  // Cleared before painting, so that a request made during the painting stays for the next call.
  // Several requests since the last call give one painting.
  requests = 0;
  Render(component);
  return true;
}

bool RepaintRecorder::invalidateAll() {
  ++requests;
  // False tells JUCE that the request ends here and need not be passed on to the parent or a
  // window.
  return false;
}

// The area is ignored: a partial request counts as much as a full one, and PaintPending paints the
// whole component for it.
bool RepaintRecorder::invalidate(const juce::Rectangle<int>&) {
  ++requests;
  return false;
}

}  // namespace QuorvaneGUI::testing
