/*
 * Checks how ImageFactory finds the file for a name, a frame and a list of folders, and what it
 * keeps in its cache. The loading tests write PNGs of different sizes and fetch them through Get,
 * so the width of the result shows which file was read. The caching tests then delete or add a
 * file, or ask with other folders, and expect the first answer again, whether it was an image or a
 * miss.
 */
#include "gui/controls/image_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/testing/gui_test_support.h"
#include "script/toolkit/bitmaps.h"

// The factory's cache lives for the whole process, so every test uses bitmap
// names of its own.
namespace QuorvaneGUI {
namespace {

namespace fs = std::filesystem;

// Writes a PNG of the given size (its size tells the files apart).
void WritePng(const fs::path& folder, const std::string& fileName, int width, int height) {
  juce::Image image = quorvane::guitest::ClearImage(width, height);
  image.clear(image.getBounds(), juce::Colours::orange);
  ASSERT_TRUE(zyq::toolkit::SavePngFile(image, (folder / fileName).string()));
}

juce::Image Get(const fs::path& defaultFolder, const std::string& name, int frame = -1,
                const std::vector<std::string>& extraFolders = {}) {
  // Starts as a null image, so a test can recognise a miss by isValid being false.
  juce::Image image;
  ImageFactory::GetImage(image, defaultFolder.string(), name, frame, extraFolders);
  return image;
}

TEST(ImageFactoryTest, KeysNameTheFilesAndFramesAddADashAndTheNumber) {
  const fs::path folder = quorvane::guitest::TestFolder("image_factory_keys");
  WritePng(folder, "keys-knob@2x.png", 10, 12);
  WritePng(folder, "keys-knob-2@2x.png", 20, 22);
  WritePng(folder, "keys-knob-12@2x.png", 30, 32);
  WritePng(folder, "keys-knob.png", 40, 42);  // without the ending: never read

  EXPECT_EQ(ImageFactory::KeyOf("knob-blue", 3), "knob-blue-3");
  EXPECT_EQ(ImageFactory::KeyOf("knob-blue", -1), "knob-blue");
  // Frame 0 is a real frame and gets its number; -1 is the value that adds nothing.
  EXPECT_EQ(ImageFactory::KeyOf("knob-blue", 0), "knob-blue-0");
  struct Case {
    int frame;
    int width;
  };
  // No frame reads the 10-pixel file, frame 2 the 20-pixel one and frame 12 the 30-pixel one. A
  // width of 40 would mean that the file without the ending had been used.
  for (const Case c : {Case{-1, 10}, Case{2, 20}, Case{12, 30}}) {
    const juce::Image image = Get(folder, "keys-knob", c.frame);
    ASSERT_TRUE(image.isValid()) << c.frame;
    EXPECT_EQ(image.getWidth(), c.width) << c.frame;
  }
}

TEST(ImageFactoryTest, LoadedImagesHaveScalingOneHalfAndAreShared) {
  const fs::path folder = quorvane::guitest::TestFolder("image_factory_scaling");
  WritePng(folder, "scaling-panel@2x.png", 64, 32);
  const juce::Image first = Get(folder, "scaling-panel");
  ASSERT_TRUE(first.isValid());
  // The scaling is a property attached to the image; the pixels are not resampled, so getWidth
  // still gives the stored 64 while the logical size is 64 * 0.5 = 32.
  const juce::var* scaling = first.getProperties()->getVarPointer("scaling");
  ASSERT_NE(scaling, nullptr);
  EXPECT_EQ(static_cast<double>(*scaling), 0.5);
  EXPECT_EQ(zyq::toolkit::LogicalSize(first), juce::Point<float>(32.0f, 16.0f));
  // The second request is the same pixel data, not a second load.
  fs::remove(folder / "scaling-panel@2x.png");
  const juce::Image second = Get(folder, "scaling-panel");
  // Images compare equal when they share the same pixel data, not when their pixels look alike, so
  // a reloaded copy would fail here even if the file still existed.
  EXPECT_EQ(second, first);
}

TEST(ImageFactoryTest, ExtraFoldersComeFirstInOrderAndEmptyEntriesAreSkipped) {
  const fs::path base = quorvane::guitest::TestFolder("image_factory_folders");
  const fs::path defaults = base / "default", one = base / "one", two = base / "two";
  // The sizes mark the folders: 10 for the default, 11 for one and 12 for two.
  for (const fs::path& folder : {defaults, one, two}) fs::create_directories(folder);
  WritePng(defaults, "extra-a@2x.png", 10, 10);
  WritePng(one, "extra-a@2x.png", 11, 11);
  WritePng(two, "extra-a@2x.png", 12, 12);
  WritePng(defaults, "extra-b@2x.png", 10, 10);
  WritePng(two, "extra-b@2x.png", 12, 12);
  WritePng(defaults, "extra-c@2x.png", 10, 10);

  // extra-a is in all three folders and the first extra folder wins, giving 11. extra-b is not in
  // one, so the search goes on to two and gives 12. extra-c is in neither and falls back to the
  // default folder's 10. The empty entry must not stop the search.
  EXPECT_EQ(Get(defaults, "extra-a", -1, {"", one.string(), two.string()}).getWidth(), 11);
  EXPECT_EQ(Get(defaults, "extra-b", -1, {"", one.string(), two.string()}).getWidth(), 12);
  EXPECT_EQ(Get(defaults, "extra-c", -1, {"", one.string(), two.string()}).getWidth(), 10);
  // Keyed by the key alone: other folders later give the cached image.
  EXPECT_EQ(Get(defaults, "extra-a", -1, {two.string()}).getWidth(), 11);
  // Folder two has no extra-c, so this answer can only come from the cache.
  EXPECT_EQ(Get(two, "extra-c").getWidth(), 10);
}

TEST(ImageFactoryTest, AMissingFileIsReportedOnceAndStaysMissing) {
  const fs::path folder = quorvane::guitest::TestFolder("image_factory_missing");
  testing::internal::CaptureStdout();
  const juce::Image first = Get(folder, "missing-knob", 4);
  const std::string firstOutput = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(first.isValid());
  // The message gives the bare name first and then the full path, in which the frame number and
  // the ending appear.
  EXPECT_EQ(firstOutput, "ImageFactory::GetImage: file not found for missing-knob (" +
                             (folder / "missing-knob-4@2x.png").string() + ")\n");

  // The file appears later: the cached miss still answers, silently.
  WritePng(folder, "missing-knob-4@2x.png", 8, 8);
  testing::internal::CaptureStdout();
  const juce::Image second = Get(folder, "missing-knob", 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(second.isValid());
}

// The file exists but cannot be decoded. It is treated like a missing one, with a null image and
// the same message, so callers have a single failure to handle.
TEST(ImageFactoryTest, ADamagedFileGivesANullImage) {
  const fs::path folder = quorvane::guitest::TestFolder("image_factory_damaged");
  WritePng(folder, "damaged-led@2x.png", 16, 16);
  fs::resize_file(folder / "damaged-led@2x.png", 40);  // signature and part of the header
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Get(folder, "damaged-led").isValid());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("file not found for damaged-led"),
            std::string::npos);
}

TEST(ImageFactoryTest, ImagePathIsStoredAsGiven) {
  // The folder need not exist: the setter neither checks nor changes the text. The path stays set
  // for the rest of the process, which does not disturb the other tests here because they pass
  // their folders to GetImage.
  ImageFactory::SetImagePath("/some/where/Bitmaps");
  EXPECT_EQ(ImageFactory::GetImagePath(), "/some/where/Bitmaps");
}

}  // namespace
}  // namespace QuorvaneGUI
