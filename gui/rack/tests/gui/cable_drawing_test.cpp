// How cables look: colour styles by jack places, the sag of the curve, plugs
// at both ends (one per point), the cable opacity, the hovered jack's cables
// over dimmed ones, drawn plugs without bitmaps, a part painted alone looking
// as in the whole picture; and a screenshot of racks with panels and cables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/facade/tests/support/voice_patch.h"
#include "gui/rack/tests/gui/support/rack_support.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using namespace racktest;
using IOControl = ConnectionHandler::IOControl;

TEST(CableDrawingTest, StyleComesFromTheJackPlacesInTheirPanels) {
  EXPECT_EQ(RackConnectionHandler::StyleIndexFor({10, 40}, {30, 40}), 4);
  EXPECT_EQ(RackConnectionHandler::StyleIndexFor({0, 0}, {0, 0}), 0);
  EXPECT_EQ(RackConnectionHandler::StyleIndexFor({1, 0}, {0, 0}), 0);
  EXPECT_EQ(RackConnectionHandler::StyleIndexFor({2, 0}, {0, 0}), 1);
  EXPECT_EQ(RackConnectionHandler::StyleIndexFor({16, 0}, {0, 0}), 0);
  EXPECT_EQ(RackConnectionHandler::kStyles[4].bodyColour, 0xFFB2B2B2u);
  for (const CableStyle& style : RackConnectionHandler::kStyles)
    EXPECT_EQ(style.outlineColour, 0xFF262626u);
}

TEST(CableDrawingTest, TheCableSagsFiftyPixelsOrStopsAboveTheBottom) {
  EXPECT_EQ(RackConnectionHandler::ControlPoint({100, 300}, {300, 300}, 1181.0f),
            juce::Point<float>(200.0f, 350.0f));
  EXPECT_EQ(RackConnectionHandler::ControlPoint({100, 1160}, {300, 1150}, 1181.0f),
            juce::Point<float>(200.0f, 1177.0f));
}

TEST(CableDrawingTest, EveryPixelOfACableLiesInItsBounds) {
  // Painting skips cables whose bounds miss the painted area, so the bounds
  // must hold every stroke and the shadow.
  struct Case {
    juce::Point<float> a, b;
    float maxY;
  };
  const Case cases[] = {{{40, 40}, {240, 40}, 400},   {{240, 60}, {40, 20}, 400},
                        {{100, 30}, {110, 300}, 400}, {{30, 300}, {330, 310}, 330},
                        {{200, 50}, {200, 50}, 400},  {{20, 380}, {380, 20}, 396},
                        {{50, 390}, {250, 380}, 392}};  // control point above the ends
  juce::Image image(juce::Image::ARGB, 400, 400, true);
  for (const Case& c : cases) {
    image.clear(image.getBounds());
    {
      juce::Graphics g(image);
      RackConnectionHandler::DrawCable(g, c.a, c.b, c.maxY, RackConnectionHandler::kStyles[0],
                                       1.0f);
    }
    const juce::Rectangle<int> bounds =
        RackConnectionHandler::CableBounds(c.a, c.b, c.maxY).getSmallestIntegerContainer();
    int painted = 0;
    for (int y = 0; y < image.getHeight(); ++y) {
      for (int x = 0; x < image.getWidth(); ++x) {
        if (image.getPixelAt(x, y).getAlpha() == 0) continue;
        ++painted;
        ASSERT_TRUE(bounds.contains(x, y)) << x << "," << y << " outside " << bounds.toString();
      }
    }
    EXPECT_GT(painted, 0);
  }
}

TEST(CableDrawingTest, PlugKeysRunTopToBottomThenLeftToRight) {
  EXPECT_LT(RackConnectionHandler::PlugKey(900.0f, 10.0f),
            RackConnectionHandler::PlugKey(10.0f, 11.0f));
  EXPECT_LT(RackConnectionHandler::PlugKey(10.0f, 10.0f),
            RackConnectionHandler::PlugKey(11.0f, 10.0f));
  EXPECT_EQ(RackConnectionHandler::PlugKey(10.001f, 10.0f),
            RackConnectionHandler::PlugKey(10.0f, 10.0f));
}

class CableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    synth = MakeEngine(QuorvaneTest::kVoicePatch);
    racks = &RackSystemOf(*synth);
    racks->setVisible(true);
    handler = &racks->GetRackConnectionHandler();
  }
  juce::Image Snapshot() { return racks->createComponentSnapshot(racks->getLocalBounds()); }

  std::unique_ptr<Quorvane::Synth> synth;
  RackSystem* racks = nullptr;
  RackConnectionHandler* handler = nullptr;
};

TEST_F(CableViewTest, AnOutputWithTwoCablesHasOnePlugAndOneAtEachInput) {
  IOControl* pitch = JackOf(*racks, "MasterMidiToCV", "outPitch");
  IOControl* frequency = JackOf(*racks, "CompactVCO", "inFrequency");
  handler->StartPullingWire(pitch, EventAt(ComponentOf(pitch), *racks, CentreOf(*racks, pitch)));
  handler->mouseUp(EventAt(ComponentOf(pitch), *racks, CentreOf(*racks, frequency)));
  ASSERT_EQ(handler->GetOutputCableCount(pitch), 2);
  Snapshot();  // paints, which collects the plugs again
  EXPECT_FALSE(handler->AreCablesDirty());
  EXPECT_EQ(handler->GetPlugEnds().size(), 11u);  // 6 inputs, 5 outputs (one shared)
  int outputsAtPitch = 0;
  const juce::Point<float> at = CentreOf(*racks, pitch);
  for (const auto& [key, plug] : handler->GetPlugEnds()) {
    if (plug.x == at.x && plug.y == at.y) {
      ++outputsAtPitch;
      EXPECT_FALSE(plug.isInputEnd);
    }
  }
  EXPECT_EQ(outputsAtPitch, 1);
}

TEST_F(CableViewTest, TheLayerIsDrawnAtTheOpacityAndPlugsAlways) {
  IOControl* in = JackOf(*racks, "VCA", "inSignal");
  IOControl* out = JackOf(*racks, "CompactVCO", "outAudio");
  const juce::Point<float> a = CentreOf(*racks, in);
  const juce::Point<float> b = CentreOf(*racks, out);
  // A point on the cable's sagging curve, away from both plugs.
  const juce::Point<float> control = RackConnectionHandler::ControlPoint(a, b, 1181.0f);
  const juce::Point<int> middle = ((a + b) * 0.25f + control * 0.5f).roundToInt();
  juce::Image full = Snapshot();

  handler->SetCableOpacity(0.0f);
  handler->MarkCablesDirty(false);
  juce::Image none = Snapshot();
  EXPECT_TRUE(handler->AreCablesDirty());  // neither redrawn ...
  EXPECT_NE(quorvane::guitest::Argb(none, middle.x, middle.y),
            quorvane::guitest::Argb(full, middle.x, middle.y));  // ... nor drawn
  // The plugs still are: drawn discs, as the plug bitmaps do not exist here.
  const int style = RackConnectionHandler::StyleIndexFor(ComponentOf(in).getPosition(),
                                                         ComponentOf(out).getPosition());
  EXPECT_EQ(quorvane::guitest::Argb(none, static_cast<int>(a.x), static_cast<int>(a.y)),
            RackConnectionHandler::kStyles[style].bodyColour);
  EXPECT_EQ(quorvane::guitest::Argb(none, static_cast<int>(b.x), static_cast<int>(b.y)),
            0xFF282828u);

  // Half opacity dims the layer; hovering a jack draws its cables at full
  // strength again.
  handler->SetCableOpacity(0.5f);
  juce::Image half = Snapshot();
  const juce::Colour dimmed(quorvane::guitest::Argb(half, middle.x, middle.y));
  const juce::Colour strong(quorvane::guitest::Argb(full, middle.x, middle.y));
  EXPECT_NE(dimmed, strong);
  handler->mouseEnter(EventAt(ComponentOf(in), *racks, a));
  juce::Image hovered = Snapshot();
  // The cable's centre line shows its highlight colour again.
  const uint32_t highlight = RackConnectionHandler::kStyles[style].highlightColour;
  EXPECT_EQ(quorvane::guitest::Argb(hovered, middle.x, middle.y), highlight);
  EXPECT_NE(dimmed.getARGB(), highlight);
}

TEST_F(CableViewTest, APartPaintedAloneLooksAsInTheWholePicture) {
  // Cables are drawn only where they can reach the painted area: a repaint
  // of a small part (a knob, the wire being pulled) must show every cable
  // crossing it, shadow included, as the whole picture does.
  IOControl* in = JackOf(*racks, "VCA", "inSignal");
  IOControl* out = JackOf(*racks, "CompactVCO", "outAudio");
  const juce::Point<float> a = CentreOf(*racks, in);
  const juce::Point<float> b = CentreOf(*racks, out);
  const juce::Point<float> control = RackConnectionHandler::ControlPoint(a, b, 1181.0f);
  const juce::Point<int> middle = ((a + b) * 0.25f + control * 0.5f).roundToInt();
  const juce::Image whole = Snapshot();
  for (float opacity : {1.0f, 0.5f}) {
    handler->SetCableOpacity(opacity);
    const juce::Image full = Snapshot();
    // The renderer's edge smoothing may differ by a level at the border of a
    // clip; a missing cable differs by far more.
    const auto expectAsInWhole = [&](const juce::Image& part, juce::Rectangle<int> area,
                                     juce::Point<int> partOrigin) {
      for (int y = 0; y < area.getHeight(); ++y) {
        for (int x = 0; x < area.getWidth(); ++x) {
          const uint32_t alone = quorvane::guitest::Argb(part, partOrigin.x + x, partOrigin.y + y);
          const uint32_t inWhole = quorvane::guitest::Argb(full, area.getX() + x, area.getY() + y);
          for (int shift = 0; shift < 32; shift += 8) {
            const int difference = static_cast<int>((alone >> shift) & 0xFF) -
                                   static_cast<int>((inWhole >> shift) & 0xFF);
            ASSERT_LE(std::abs(difference), 2)
                << "opacity " << opacity << " at " << area.getX() + x << "," << area.getY() + y;
          }
        }
      }
    };
    // Small squares on the curve, just under it (the shadow) and at its ends,
    // and one far from every cable.
    juce::RectangleList<int> squares;
    for (const juce::Point<int> at :
         {middle, middle.translated(0, 4), a.roundToInt(), b.roundToInt(), middle.translated(7, 0),
          juce::Point<int>(8, 8)}) {
      const juce::Rectangle<int> area = juce::Rectangle<int>(6, 6).withCentre(at);
      expectAsInWhole(racks->createComponentSnapshot(area), area, {});
      squares.addWithoutMerging(area);
    }
    // All of them in one repaint, as a frame's scattered lamps are.
    juce::Image together(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
    {
      juce::Graphics g(together);
      g.reduceClipRegion(squares);
      racks->paintEntireComponent(g, true);
    }
    for (const juce::Rectangle<int>& area : squares)
      expectAsInWhole(together, area, area.getPosition());
  }
  EXPECT_NE(quorvane::guitest::Argb(whole, middle.x, middle.y),
            quorvane::guitest::Argb(Snapshot(), middle.x, middle.y));  // dimmed at 0.5
}

TEST_F(CableViewTest, TheCablePictureIsReusedUntilCablesPlacesOrScaleChange) {
  IOControl* gate = JackOf(*racks, "MasterMidiToCV", "outGate");
  IOControl* frequency = JackOf(*racks, "CompactVCO", "inFrequency");
  const juce::Point<float> a = CentreOf(*racks, gate);
  const juce::Point<float> b = CentreOf(*racks, frequency);
  const juce::Point<float> control =
      RackConnectionHandler::ControlPoint(a, b, static_cast<float>(racks->getHeight()));
  const juce::Point<int> middle = ((a + b) * 0.25f + control * 0.5f).roundToInt();
  const juce::Image before = Snapshot();
  const int builds = handler->GetCableLayerBuilds();
  EXPECT_GE(builds, 1);
  // Parts and the whole again: drawn from the same picture.
  racks->createComponentSnapshot(juce::Rectangle<int>(8, 8).withCentre(middle));
  Snapshot();
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds);

  // A new cable is in the next picture.
  handler->StartPullingWire(gate, EventAt(ComponentOf(gate), *racks, a));
  handler->mouseUp(EventAt(ComponentOf(gate), *racks, b));
  const juce::Image after = Snapshot();
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds + 1);
  EXPECT_NE(quorvane::guitest::Argb(after, middle.x, middle.y),
            quorvane::guitest::Argb(before, middle.x, middle.y));

  // A panel moved: its cables follow.
  juce::Component& panel = *ComponentOf(frequency).getParentComponent();
  panel.setTopLeftPosition(panel.getPosition().translated(-40, 0));
  const juce::Image moved = Snapshot();
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds + 2);
  EXPECT_NE(quorvane::guitest::Argb(moved, middle.x, middle.y),
            quorvane::guitest::Argb(after, middle.x, middle.y));

  // Painted at twice the scale: a picture at that scale.
  racks->createComponentSnapshot(racks->getLocalBounds(), true, 2.0f);
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds + 3);
}

TEST_F(CableViewTest, ThePictureKeepsOnlyTheCablesReachAndLooksAsAWholeOne) {
  Snapshot();
  const juce::Rectangle<int> kept = handler->GetCableLayerKept();
  // Every cable lies in the kept part, which is smaller than the racks.
  const auto maxY = static_cast<float>(racks->getHeight());
  ASSERT_FALSE(handler->GetCables().empty());
  for (const auto& [input, output] : handler->GetCables()) {
    const juce::Rectangle<int> reach =
        RackConnectionHandler::CableBounds(handler->ConnectionPointInRack(input),
                                           handler->ConnectionPointInRack(output), maxY)
            .getSmallestIntegerContainer();
    EXPECT_TRUE(kept.contains(reach)) << reach.toString() << " outside " << kept.toString();
  }
  EXPECT_LT(kept.getWidth() * kept.getHeight(), racks->getWidth() * racks->getHeight() / 2);

  // The racks without cables, then every cable drawn into a picture of the
  // whole racks laid over them: the same pixels as the kept part gives, at
  // the editor's zooms.
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const juce::Rectangle<int> bounds = racks->getLocalBounds();
    const juce::Image painted = racks->createComponentSnapshot(bounds, true, scale);
    handler->SetCableOpacity(0.0f);
    juce::Image expected = racks->createComponentSnapshot(bounds, true, scale);
    handler->SetCableOpacity(1.0f);
    juce::Image whole(juce::Image::ARGB, expected.getWidth(), expected.getHeight(), true);
    {
      juce::Graphics g(whole);
      g.addTransform(juce::AffineTransform::scale(scale));
      for (const auto& [input, output] : handler->GetCables()) {
        const int style = RackConnectionHandler::StyleIndexFor(ComponentOf(input).getPosition(),
                                                               ComponentOf(output).getPosition());
        RackConnectionHandler::DrawCable(g, handler->ConnectionPointInRack(input),
                                         handler->ConnectionPointInRack(output), maxY,
                                         RackConnectionHandler::kStyles[style], 1.0f);
      }
    }
    juce::Graphics(expected).drawImageAt(whole, 0, 0);
    int differing = 0;
    for (int y = 0; y < painted.getHeight(); ++y) {
      for (int x = 0; x < painted.getWidth(); ++x) {
        if (quorvane::guitest::Argb(painted, x, y) != quorvane::guitest::Argb(expected, x, y))
          ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// A frame's first paint after the picture is made may reach only scattered
// small squares (lamps): those with a cable in them show it, and the rest
// show none, as in the whole picture painted afterwards.
TEST_F(CableViewTest, ScatteredSquaresPaintedFirstShowTheCablesAsTheWholePicture) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    juce::RectangleList<int> squares;
    for (int y = 3; y + 6 <= racks->getHeight(); y += 29)
      for (int x = 5; x + 6 <= racks->getWidth(); x += 31) squares.addWithoutMerging({x, y, 6, 6});
    const auto paint = [&](const juce::RectangleList<int>& clip) {
      juce::Image image(juce::Image::ARGB, static_cast<int>(racks->getWidth() * scale),
                        static_cast<int>(racks->getHeight() * scale), true);
      juce::Graphics g(image);
      g.addTransform(juce::AffineTransform::scale(scale));
      g.reduceClipRegion(clip);
      racks->paintEntireComponent(g, true);
      return image;
    };
    // The first paint at each scale makes the picture at that scale.
    const int builds = handler->GetCableLayerBuilds();
    const juce::Image scattered = paint(squares);
    ASSERT_EQ(handler->GetCableLayerBuilds(), builds + 1);
    const juce::Image whole = paint(racks->getLocalBounds());
    int withCable = 0;
    int wrong = 0;
    handler->SetCableOpacity(0.0f);
    const juce::Image bare = paint(racks->getLocalBounds());
    handler->SetCableOpacity(1.0f);
    for (const juce::Rectangle<int>& square : squares) {
      const juce::Rectangle<int> pixels = (square.toFloat() * scale).getSmallestIntegerContainer();
      bool cable = false;
      for (int y = pixels.getY(); y < pixels.getBottom(); ++y) {
        for (int x = pixels.getX(); x < pixels.getRight(); ++x) {
          const uint32_t got = quorvane::guitest::Argb(scattered, x, y);
          const uint32_t want = quorvane::guitest::Argb(whole, x, y);
          cable = cable || want != quorvane::guitest::Argb(bare, x, y);
          // Edge smoothing may differ by a level at a clip's border.
          for (int shift = 0; shift < 32; shift += 8) {
            if (std::abs(static_cast<int>((got >> shift) & 0xFF) -
                         static_cast<int>((want >> shift) & 0xFF)) > 2) {
              ++wrong;
              break;
            }
          }
        }
      }
      if (cable) ++withCable;
    }
    EXPECT_GT(withCable, 10);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(CableViewTest, ScrollingTheRacksInASmallerViewKeepsThePicture) {
  const juce::Image whole = Snapshot();
  const int builds = handler->GetCableLayerBuilds();
  juce::Component view;
  view.setSize(600, 300);
  view.addAndMakeVisible(*racks);
  for (const juce::Point<int> scrolled : {juce::Point<int>(0, 0), juce::Point<int>(-120, -40)}) {
    racks->setTopLeftPosition(scrolled);
    const juce::Image shown = view.createComponentSnapshot(view.getLocalBounds());
    // The panels' edge smoothing may differ by a level at the border of the
    // view; a missing or misplaced cable differs by far more.
    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y) {
      for (int x = 0; x < shown.getWidth(); ++x) {
        const uint32_t inView = quorvane::guitest::Argb(shown, x, y);
        const uint32_t inWhole = quorvane::guitest::Argb(whole, x - scrolled.x, y - scrolled.y);
        for (int shift = 0; shift < 32; shift += 8) {
          if (std::abs(static_cast<int>((inView >> shift) & 0xFF) -
                       static_cast<int>((inWhole >> shift) & 0xFF)) > 2)
            ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0) << scrolled.toString();
  }
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds);
  view.removeChildComponent(racks);
  racks->setTopLeftPosition(0, 0);
}

TEST_F(CableViewTest, WithoutCablesNoPictureIsKept) {
  for (IOControl* input : [&] {
         std::vector<IOControl*> inputs;
         for (const auto& [input, output] : handler->GetCables()) inputs.push_back(input);
         return inputs;
       }())
    handler->Disconnect(input);
  ASSERT_TRUE(handler->GetCables().empty());
  const int builds = handler->GetCableLayerBuilds();
  Snapshot();
  EXPECT_EQ(handler->GetCableLayerBuilds(), builds + 1);
  EXPECT_TRUE(handler->GetCableLayerKept().isEmpty());
}

TEST_F(CableViewTest, ScreenshotOfRacksWithPanelsAndCables) {
  // One more cable so that several colours show.
  IOControl* gate = JackOf(*racks, "MasterMidiToCV", "outGate");
  IOControl* frequency = JackOf(*racks, "CompactVCO", "inFrequency");
  handler->StartPullingWire(gate, EventAt(ComponentOf(gate), *racks, CentreOf(*racks, gate)));
  handler->mouseUp(EventAt(ComponentOf(gate), *racks, CentreOf(*racks, frequency)));
  const juce::Image shot = racks->createComponentSnapshot({0, 0, 900, 500});
  quorvane::guitest::SaveScreenshot(shot, "rack_system_with_cables");
  // Several cable colours are present.
  int coloured = 0;
  for (const CableStyle& style : RackConnectionHandler::kStyles) {
    if (quorvane::guitest::CountPixels(shot, shot.getBounds(), style.bodyColour) > 0) ++coloured;
  }
  EXPECT_GE(coloured, 2);
}

}  // namespace
}  // namespace QuorvaneGUI
