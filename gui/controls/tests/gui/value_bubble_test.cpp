// The value bubble: its lines of text and its size.
#include "gui/controls/value_bubble.h"

#include <gtest/gtest.h>

#include "gui/controls/font_factory.h"
#include "gui/controls/tests/gui/support/control_test_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

// A formatter of a given display width that writes "<tag>:<value>".
class TagFormatter : public ValueFormatter {
 public:
  // tag is kept as a pointer, so the text must outlive the formatter, as the literals used here
  // do.
  TagFormatter(const char* tag, float width) : tag(tag), width(width) {}
  std::string Format(double value) const override {
    // The cast cuts the fraction off, so 4.0 is written as 4 without decimals.
    return std::string(tag) + ":" + std::to_string(static_cast<int>(value));
  }
  float DisplayWidth() const override { return width; }
  const char* tag;
  float width;
};

class ValueBubbleTest : public ::testing::Test {
 protected:
  // The bubble's default font comes from FontFactory, which needs its folder before the first
  // bubble is built.
  void SetUp() override { testing::UseTestFolders(); }
};

TEST_F(ValueBubbleTest, OneLinePerFormatterJoinedByLineFeeds) {
  const TagFormatter a("a", 3), b("b", 3), c("c", 3);
  ValueBubble one(&a, nullptr, nullptr);
  one.SetValue(4.0);
  EXPECT_EQ(one.GetText(), "a:4");
  ValueBubble three(&a, &b, &c);
  three.SetValue(7.0);
  EXPECT_EQ(three.GetText(), "a:7\nb:7\nc:7");
  ValueBubble none(nullptr, &b, nullptr);  // without the first formatter: empty
  none.SetValue(7.0);
  EXPECT_EQ(none.GetText(), "");
}

TEST_F(ValueBubbleTest, WidthFromTheWidestFormatterAndHeightFromTheLines) {
  ValueBubble probe(nullptr, nullptr, nullptr);
  const juce::Font& font = probe.GetFont();
  // The default bubble font: the bold file at height 9.
  EXPECT_EQ(&font, FontFactory::GetFont("RobotoDroidBold.ttf", 9.0f, 0));
  // Nine digits are measured, so a ninth of this is the width of one character; that is the
  // 0.11111111 in the expected width.
  const int digits = font.getStringWidth("023456789");
  // With a font that measures next to nothing, the width cases below would all come out near 8 and
  // prove little.
  ASSERT_GT(digits, 20);
  const float lineHeight = font.getHeight();
  const TagFormatter narrow("n", 5.0f), seven("s", 7.0f), wide("w", 13.0f);
  struct Case {
    const ValueFormatter* first;
    const ValueFormatter* second;
    const ValueFormatter* third;
    float characters;
    int lines;
  };
  // Lines are counted up to the first missing formatter, while the width looks at all three:
  // narrow, null, wide gives one line but a width of 13 characters. Without the first formatter
  // the bubble is empty, with no characters and the height of one line.
  for (const Case c :
       {Case{nullptr, nullptr, nullptr, 0.0f, 1}, Case{nullptr, &wide, &wide, 0.0f, 1},
        Case{&seven, nullptr, nullptr, 7.0f, 1}, Case{&narrow, &seven, nullptr, 7.0f, 2},
        Case{&narrow, nullptr, &wide, 13.0f, 1}, Case{&narrow, &wide, &seven, 13.0f, 3}}) {
    ValueBubble bubble(c.first, c.second, c.third);
    int width = 0, height = 0;
    bubble.getContentSize(width, height);
    // The text width is rounded to the nearest point before 8 is added, whereas the height adds
    // its 8 first and then drops the fraction.
    EXPECT_EQ(width, static_cast<int>(c.characters * 0.11111111 * digits + 0.5) + 8)
        << c.characters;
    EXPECT_EQ(height, static_cast<int>(static_cast<float>(c.lines) * lineHeight + 8.0f)) << c.lines;
  }
  // The worked case: 7 characters of a font whose digits measure 45 points.
  juce::Font* measured = nullptr;
  // The height that measures 45 is not assumed: quarter steps from 8 to below 20 are tried and the
  // first match is taken. If there is none, the assertion after the loop stops the test.
  for (float h = 8.0f; h < 20.0f && measured == nullptr; h += 0.25f) {
    juce::Font* f = FontFactory::GetFont("RobotoDroidBold.ttf", h, 0);
    if (f->getStringWidth("023456789") == 45) measured = f;
  }
  ASSERT_NE(measured, nullptr);
  ValueBubble worked(&seven, nullptr, nullptr, measured);
  int width = 0, height = 0;
  worked.getContentSize(width, height);
  // 7 * 0.11111111 * 45 is just under 35; adding 0.5 and cutting gives 35, and 8 more make 43.
  EXPECT_EQ(width, 43);
  EXPECT_EQ(height, static_cast<int>(measured->getHeight() + 8.0f));
}

TEST_F(ValueBubbleTest, PaintsTheTextInWhite) {
  const TagFormatter a("a", 4);
  ValueBubble bubble(&a, nullptr, nullptr);
  bubble.SetValue(8.0);
  juce::Component parent;
  parent.setSize(200, 100);
  parent.addAndMakeVisible(bubble);
  // The bubble picks its place within its parent, so the parent has its size and the bubble its
  // text before this call. The rectangle is the target it points at.
  bubble.setPosition(juce::Rectangle<int>(90, 60, 20, 20), 15, 10);
  const juce::Image image = testing::Render(parent);
  quorvane::guitest::SaveScreenshot(image, "value_bubble");
  // Smoothed glyph edges blend with what lies behind them, so only fully white pixels count and
  // the limit is kept low.
  EXPECT_GT(quorvane::guitest::CountPixels(image, bubble.getBounds(), 0xffffffffu), 5);
}

}  // namespace
}  // namespace QuorvaneGUI
