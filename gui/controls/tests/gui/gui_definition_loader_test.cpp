// The definition loader: names and lookup keys of the created controls,
// duplicates, number truncation, the file cases and the messages of faulty
// definitions, and that every created control is deleted with the loader.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/controls/gui_definition_loader.h"
#include "gui/controls/sketch_control.h"
#include "gui/controls/sketch_jack.h"
#include "gui/testing/gui_test_support.h"

namespace QuorvaneGUI {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Counts the jacks that die while it is their handler.
class CountingHandler : public ConnectionHandler {
 public:
  // The tests here pull no wires and open no menus, so these calls need no effect; JackDestroyed
  // is the one that counts.
  void StartPullingWire(IOControl*, const juce::MouseEvent&) override {}
  void RegisterInput(IOControl*) override {}
  void RegisterOutput(IOControl*) override {}
  void JackDestroyed(IOControl*) override { ++destroyedJacks; }
  void ShowJackMenu(IOControl*, int, int) override {}
  void DeleteCables(IOControl*) override {}
  Quorvane::UndoRedoManager* GetUndoRedoManager() override { return nullptr; }
  int destroyedJacks = 0;
};

// What one AddControl call received. The control belongs to the loader, so the pointer is valid
// only while that loader lives.
struct Placement {
  SketchControl* control;
  int x, y, w, h;
  bool registeredBefore;  // findable by its full name when placed
};

// Records the placements; gives jacks the counting handler.
class RecordingLoader : public GUIDefinitionLoader {
 public:
  // The handler is borrowed, must outlive the loader and may be null; then the jacks get no Init
  // from here.
  explicit RecordingLoader(CountingHandler* handler = nullptr)
      : GUIDefinitionLoader(nullptr), handler(handler) {}
  void AddControl(SketchControl* control, int x, int y, int w, int h) override {
    // Looked up during the call, because afterwards the name would be found whichever step came
    // first. For a repeated name the entry found is the first control's, so the flag says that the
    // name is known, not that this control holds it.
    const auto found = controlsByFullName.find(control->fullName);
    placed.push_back({control, x, y, w, h, found != controlsByFullName.end()});
    if (auto* jack = dynamic_cast<Jack*>(control); jack != nullptr && handler != nullptr)
      jack->Init(handler);
  }
  bool Has(const std::string& name) const {
    return controlsByLink.contains(name) || controlsByFullName.contains(name);
  }
  std::vector<Placement> placed;
  CountingHandler* handler;
};

TEST(GUIDefinitionLoaderTest, NamesAndLookupKeysFollowTypeLinkAndMod) {
  RecordingLoader loader;
  CaptureStderr();
  ASSERT_TRUE(loader.LoadString(R"({
    { type = "jack-blue", link = "inCutoff", mod = 1 },
    { type = "jack-grey", link = "outGate" },
    { type = "placeholder" },
    { type = "jack-orange", link = "inLevel", mod = 0 },
    { type = "jack-orange", mod = 2 },
    { type = "jack-blue", link = "inPitch", mod = 2.9 },
  })",
                                "names", false));
  EXPECT_EQ(GetCapturedStderr(), "");
  // Fatal, since the loop below indexes placed by the position in expected.
  ASSERT_EQ(loader.placed.size(), 6u);

  struct Expected {
    std::string fullName, link, type;
    int mod;
    std::vector<std::string> keys;
  };
  // With a link, the full name is type:link and the key is the link; a mod adds :m and its whole
  // part to both, so 2.9 gives :m2. The presence of mod decides, not its value: inLevel with mod 0
  // gets :m0, outGate without a mod gets no suffix, and both read mod 0. Without a link the key is
  // the type and a colon, as in placeholder:.
  const std::vector<Expected> expected = {
      {"jack-blue:inCutoff:m1", "inCutoff", "jack-blue", 1, {"inCutoff:m1"}},
      {"jack-grey:outGate", "outGate", "jack-grey", 0, {"outGate"}},
      {"placeholder", "", "placeholder", 0, {"placeholder:", ""}},
      {"jack-orange:inLevel:m0", "inLevel", "jack-orange", 0, {"inLevel:m0"}},
      // A mod without link adds no suffix.
      {"jack-orange", "", "jack-orange", 2, {"jack-orange:"}},
      {"jack-blue:inPitch:m2", "inPitch", "jack-blue", 2, {"inPitch:m2"}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].fullName);
    SketchControl* control = loader.placed[i].control;
    EXPECT_EQ(control->fullName, expected[i].fullName);
    EXPECT_EQ(control->link, expected[i].link);
    EXPECT_EQ(control->type, expected[i].type);
    EXPECT_EQ(control->mod, expected[i].mod);
    // The name is registered before AddControl is called, so an override can already look up the
    // control it receives.
    EXPECT_TRUE(loader.placed[i].registeredBefore);
    EXPECT_EQ(loader.Get(control->fullName), control);
    for (const std::string& key : expected[i].keys) EXPECT_EQ(loader.Get(key), control) << key;
  }
  // The link without its suffix is no key of a modulation jack.
  CaptureStderr();
  // A failed lookup gives the null control, not nullptr, so a caller can use the result without a
  // check; the printed message is the sign of failure.
  EXPECT_EQ(loader.Get("inCutoff"), GUIDefinitionLoader::GetNullControl());
  EXPECT_EQ(GetCapturedStderr(),
            "GUIDefinitionLoader::Get: could not find control named inCutoff\n");
}

TEST(GUIDefinitionLoaderTest, RepeatedNamesKeepTheFirstControlAndEveryControlIsDeleted) {
  // Declared outside the block so that it is still alive when the loader deletes its jacks and
  // they report to it.
  CountingHandler handler;
  {
    RecordingLoader loader(&handler);
    // Two entries share type and link, the third shares just the link, and the last two have no
    // link. The x values tell the linked ones apart.
    ASSERT_TRUE(loader.LoadString(R"({
      { type = "jack-blue", link = "inA", x = 1 },
      { type = "jack-blue", link = "inA", x = 2 },
      { type = "jack-grey", link = "inA", x = 3 },
      { type = "jack-grey" },
      { type = "jack-grey" },
    })",
                                  "duplicates", false));
    ASSERT_EQ(loader.placed.size(), 5u);
    // Repeated names count too: this number is about ownership, not about lookup.
    EXPECT_EQ(loader.CreatedControlCount(), 5u);
    // Every entry is placed, the first of a name is found.
    EXPECT_EQ(loader.Get("inA"), loader.placed[0].control);
    EXPECT_EQ(loader.Get("jack-blue:inA"), loader.placed[0].control);
    // The link inA already belongs to the first jack, but this full name is new, so the third
    // entry can still be found by it.
    EXPECT_EQ(loader.Get("jack-grey:inA"), loader.placed[2].control);
    EXPECT_EQ(loader.Get("jack-grey"), loader.placed[3].control);
    EXPECT_EQ(loader.Get("jack-grey:"), loader.placed[3].control);
    EXPECT_EQ(loader.Get(""), loader.placed[3].control);
    // The second entry, which no lookup returns, still reached AddControl with its own place.
    EXPECT_EQ(loader.placed[1].x, 2);
    // Zero here shows that no repeated jack was deleted during loading; the deletions come with
    // the end of the block.
    EXPECT_EQ(handler.destroyedJacks, 0);
  }
  // The repeated ones too: five jacks died with the loader.
  EXPECT_EQ(handler.destroyedJacks, 5);
}

TEST(GUIDefinitionLoaderTest, PlacesAreTruncatedTowardZeroAndWrongTypesReadEmpty) {
  RecordingLoader loader;
  CaptureStderr();
  ASSERT_TRUE(loader.LoadString(R"({
    { type = "jack-blue", link = "inA", x = 10.9, y = -0.5, w = 16.99, h = -3.7 },
    { type = "jack-blue", link = "inB", x = "12", y = 1e300, w = -1e300, h = true },
    { type = 3, link = "inC" },
    { type = "jack-blue", link = 7, mod = "x" },
    { link = "inD" },
    { type = "3x-knob", link = "inE" },
  })",
                                "numbers.zyq-gui", false));
  // Three of the six entries fail. A type of 3 and a missing type both read as empty text, hence
  // the two spaces before "from"; 3x-knob is a small-panel name, and this load is for another
  // panel.
  EXPECT_EQ(GetCapturedStderr(),
            "GUIDefinitionLoader::InternalLoad: could not create control of type  from "
            "numbers.zyq-gui\n"
            "GUIDefinitionLoader::InternalLoad: could not create control of type  from "
            "numbers.zyq-gui\n"
            "GUIDefinitionLoader::InternalLoad: could not create control of type 3x-knob from "
            "numbers.zyq-gui\n");
  ASSERT_EQ(loader.placed.size(), 3u);
  const Placement& a = loader.placed[0];
  // Truncation, not floor: -0.5 becomes 0 and -3.7 becomes -3, where floor would give -1 and -4.
  EXPECT_EQ(std::vector<int>({a.x, a.y, a.w, a.h}), std::vector<int>({10, 0, 16, -3}));
  // A string has no number; numbers beyond int are limited to its range.
  const Placement& b = loader.placed[1];
  // The limits matter because in C++ converting a double outside the range of int is undefined
  // behaviour. The text "12" is not parsed as a number, and true does not count as 1.
  EXPECT_EQ(std::vector<int>({b.x, b.y, b.w, b.h}), std::vector<int>({0, INT_MAX, INT_MIN, 0}));
  // A number has no text: the link is empty and the mod is not looked at.
  EXPECT_EQ(loader.placed[2].control->fullName, "jack-blue");
  EXPECT_EQ(loader.placed[2].control->mod, 0);
}

TEST(GUIDefinitionLoaderTest, FaultyDefinitionsReportAParseErrorAndKeepEarlierControls) {
  struct Case {
    const char* name;
    const char* text;
    // How many controls must have reached AddControl when the fault stops the load.
    size_t placedBefore;
    const char* messagePart;
  };
  // Parsing the text and walking through its entries are separate steps. A broken text or a root
  // that is no table places nothing, while the 5 in the third case stops the walk after one jack,
  // and the jack-grey behind it is not reached.
  const std::vector<Case> cases = {
      // Nothing is built before the whole text has parsed.
      {"syntax", "{ { type = \"jack-blue\" }, { type = ", 0, ""},
      {"root no table", "\"jack-blue\"", 0, ""},
      {"entry no table", "{ { type = \"jack-blue\" }, 5, { type = \"jack-grey\" } }", 1, ""},
      {"values with a string",
       "{ { type = \"jack-blue\" }, { type = \"jack-grey\", values = { 1, \"two\" } } }", 1,
       "Conversion expected a number"},
      {"values no table", "{ { type = \"jack-grey\", values = 3 } }", 0,
       "Conversion expected a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLoader loader;
    CaptureStderr();
    // False, unlike for an unknown type, which is reported but lets the load succeed.
    EXPECT_FALSE(loader.LoadString(c.text, "faulty", false));
    // Kept in a variable because reading the capture also ends it, and the message is examined
    // several times.
    const std::string message = GetCapturedStderr();
    // With position 0, rfind can match only at the very start, so this tests the prefix.
    EXPECT_EQ(message.rfind("GUIDefinitionLoader::LoadString parse error: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    // Only one line.
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    // Entries before the fault stay created and placed (a control whose
    // values failed was created but not placed).
    EXPECT_EQ(loader.placed.size(), c.placedBefore);
  }
}

TEST(GUIDefinitionLoaderTest, ValuesReplaceTheListAndAnEmptyRootGivesNoControls) {
  RecordingLoader loader;
  ASSERT_TRUE(
      loader.LoadString("{ { type = \"jack-grey\", values = { 0, 2.5, -10 } } }", "v", false));
  ASSERT_EQ(loader.placed.size(), 1u);
  // Whole and fractional numbers both arrive as float, in the order of the table.
  EXPECT_EQ(loader.placed[0].control->values, (std::vector<float>{0.0f, 2.5f, -10.0f}));

  RecordingLoader empty;
  CaptureStderr();
  // The root is a valid table, but a keyed value is no entry: there is nothing to create, and the
  // load still succeeds.
  EXPECT_TRUE(empty.LoadString("{ name = \"keyed only\" }", "empty", true));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(empty.placed.empty());
  // The panel kind comes from the call and is kept even when no control was made.
  EXPECT_TRUE(empty.IsSmallPanel());
}

TEST(GUIDefinitionLoaderTest, SmallPanelNamesCountOnlyOnSmallPanels) {
  // The same text goes to both loaders, so the panel flag alone makes the difference.
  const char* text = "{ { type = \"jack\", link = \"outA\" } }";
  RecordingLoader full;
  CaptureStderr();
  EXPECT_TRUE(full.LoadString(text, "full", false));
  EXPECT_EQ(GetCapturedStderr(),
            "GUIDefinitionLoader::InternalLoad: could not create control of type jack from full\n");
  EXPECT_TRUE(full.placed.empty());

  RecordingLoader small;
  EXPECT_TRUE(small.LoadString(text, "small", true));
  ASSERT_EQ(small.placed.size(), 1u);
  EXPECT_NE(dynamic_cast<SketchJack*>(small.placed[0].control), nullptr);
}

TEST(GUIDefinitionLoaderTest, LoadReadsTheFileFromTheDefinitionFolderOrTheGivenOne) {
  const std::filesystem::path folder = quorvane::guitest::TestFolder("definition-loader");
  const std::filesystem::path other = folder / "other";
  std::filesystem::create_directories(other);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a loader opens it.
  std::ofstream(folder / "Panel.zyq-gui") << "{ { type = \"jack-blue\", link = \"inA\" } }";
  std::ofstream(other / "Panel.zyq-gui")
      << "{ { type = \"jack-blue\", link = \"inA\" }, { type = \"placeholder\" } }";
  // A directory with a definition's name: the path exists, yet it must be reported as not found.
  std::filesystem::create_directories(folder / "Folder.zyq-gui");

  // The definition path is static and so shared by the loaders of the whole process. It is saved
  // here and put back at the end; the checks in between are EXPECTs, which do not return early, so
  // a failed one does not leave the test folder set.
  const std::string saved = GUIDefinitionLoader::GetDefinitionPath();
  GUIDefinitionLoader::SetDefinitionPath(folder.string());
  {
    RecordingLoader loader;
    EXPECT_TRUE(loader.Load("Panel", "", false));
    // The number of controls tells which Panel.zyq-gui was read: one in the definition folder, two
    // in the other.
    EXPECT_EQ(loader.placed.size(), 1u);
  }
  {
    RecordingLoader loader;
    EXPECT_TRUE(loader.Load("Panel", other.string(), false));
    EXPECT_EQ(loader.placed.size(), 2u);
  }
  // Load adds the .zyq-gui ending itself, and this message names the file without its folder.
  for (const char* name : {"Missing", "Folder"}) {
    RecordingLoader loader;
    CaptureStderr();
    EXPECT_FALSE(loader.Load(name, "", false));
    EXPECT_EQ(GetCapturedStderr(),
              std::string("Could not find GUI definition ") + name + ".zyq-gui\n");
  }
  {
    // Messages name the file's full path.
    std::ofstream(folder / "Odd.zyq-gui") << "{ { type = \"knob\" } }";
    RecordingLoader loader;
    CaptureStderr();
    // The file is found and parses, so Load succeeds even though its one entry makes nothing.
    EXPECT_TRUE(loader.Load("Odd", "", false));
    EXPECT_EQ(GetCapturedStderr(),
              "GUIDefinitionLoader::InternalLoad: could not create control of type knob from " +
                  (folder / "Odd.zyq-gui").string() + "\n");
  }
  GUIDefinitionLoader::SetDefinitionPath(saved);
}

TEST(GUIDefinitionLoaderTest, LookupsByNumberAndFailedLookupsPrintTheirOperation) {
  RecordingLoader loader;
  // One link is the beginning of the other, so a lookup that compared only a prefix could mix them
  // up.
  ASSERT_TRUE(loader.LoadString(R"({
    { type = "jack-blue", link = "inValue1" },
    { type = "jack-blue", link = "inValue10" },
  })",
                                "numbered", false));
  // The number counts from zero and the names from one: 0 asks for inValue1 and 9 for inValue10.
  EXPECT_EQ(loader.Get("inValue", 0), loader.placed[0].control);
  EXPECT_EQ(loader.Get("inValue", 9), loader.placed[1].control);

  // The call is stored, not made, so that its output can be captured on its own. The lambdas hold
  // loader by reference and run while it is alive.
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // An unknown name prints the message of the function called. A lookup by number goes through
  // Get, so number 1 prints Get's message for inValue2. A control that is found but lacks the
  // operation prints the message of SketchControl, and the null control does the same after Get's
  // own line.
  const std::vector<Case> cases = {
      {[&] { loader.SetInterval("nothing", 1, 0.1); },
       "GUIDefinitionLoader::SetInterval: could not find control named nothing\n"},
      {[&] { loader.SetupBubble("nothing", nullptr, nullptr, nullptr); },
       "GUIDefinitionLoader::SetupBubble: could not find control named nothing\n"},
      {[&] { loader.SetFormatter("nothing", nullptr); },
       "GUIDefinitionLoader::SetFormatter: could not find control named nothing\n"},
      // By number: Get's message, nothing more.
      {[&] { loader.SetupBubble("inValue", 1, nullptr, nullptr, nullptr); },
       "GUIDefinitionLoader::Get: could not find control named inValue2\n"},
      // The control is found: a jack offers none of these.
      {[&] { loader.SetInterval("inValue1", 1, 0.1); },
       "SketchControl: called unimplemented SetInterval\n"},
      {[&] { loader.SetupBubble("inValue", 0, nullptr, nullptr, nullptr); },
       "SketchControl: called unimplemented SetupBubble\n"},
      {[&] { loader.Get("inValue10")->SetRange(0, 1); },
       "SketchControl: called unimplemented SetRange\n"},
      // The do-nothing control only prints.
      {[&] { loader.Get("none")->SetRange(0, 1, 0.5); },
       "GUIDefinitionLoader::Get: could not find control named none\n"
       "SketchControl: called unimplemented SetRange\n"},
      {[&] { loader.Get("none")->SetAudioTaper(); },
       "GUIDefinitionLoader::Get: could not find control named none\n"
       "SketchControl: called unimplemented SetAudioTaper\n"},
      {[&] { loader.Get("none")->SetFormatter(nullptr); },
       "GUIDefinitionLoader::Get: could not find control named none\n"
       "SketchControl: called unimplemented SetFormatter\n"},
      {[&] { loader.Get("none")->SetupControl(nullptr); },
       "GUIDefinitionLoader::Get: could not find control named none\n"
       "SketchControl: called unimplemented SetupControl\n"},
  };
  for (const Case& c : cases) {
    CaptureStderr();
    c.call();
    // The whole output is compared, so an additional line fails the case as well.
    EXPECT_EQ(GetCapturedStderr(), c.message);
  }
  // Failed lookups share this one control, so the calls above must not have given it a name.
  EXPECT_TRUE(GUIDefinitionLoader::GetNullControl()->fullName.empty());
}

}  // namespace
}  // namespace QuorvaneGUI
