/*
 * Turns the text of a panel definition into controls and lets the panel's code configure them by
 * name. Load reads a file and passes its text to LoadString, which parses it and has InternalLoad
 * build the entries one by one: create the control, take ownership, fill in its fields, register
 * its names, then hand it to AddControl for placing. The name maps hold plain pointers into the
 * list of owned controls, so they are valid only as long as the loader. Lookups that fail print a
 * message and change no control.
 */
#include "gui/controls/gui_definition_loader.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "document/llon.h"
#include "gui/controls/sketch_control.h"

namespace QuorvaneGUI {

namespace {

// The mutex and the folder it guards are function-local statics, made on first use, so that a call
// during another file's static initialisation finds them constructed.
std::mutex& DefinitionFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& DefinitionFolder() {
  static std::string folder;
  return folder;
}

// The value under key of an entry, or null. Throws the table error of Llon
// when the entry is no table.
const zyq::Llon* Field(const zyq::Llon& entry, const char* key) {
  // Called only for its error on a non-table; the size itself is not used.
  entry.GetTableSize();
  const auto found = entry.keyed.find(key);
  // A key holding nil counts as absent, so callers test for null alone.
  if (found == entry.keyed.end() || found->second.type == zyq::Llon::kNil) return nullptr;
  return &found->second;
}

// A string value's text; anything else is empty.
std::string TextOf(const zyq::Llon* value) {
  return value != nullptr && value->type == zyq::Llon::kString ? value->text : std::string();
}

// A number value truncated toward zero; anything else is 0. Numbers beyond
// the int range are limited to it, NaN is 0.
int IntOf(const zyq::Llon* value) {
  if (value == nullptr || value->type != zyq::Llon::kNumber) return 0;
  // Truncation drops the fraction on either side of zero: 2.7 gives 2 and -2.7 gives -2.
  const double number = std::trunc(value->number);
  if (std::isnan(number)) return 0;
  // The limits are tested before the cast, because converting a double outside the int range is
  // undefined behaviour.
  if (number <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  if (number >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(number);
}

void PrintNotFound(const char* operation, const std::string& name) {
  std::fprintf(stderr, "%s: could not find control named %s\n", operation, name.c_str());
}

}  // namespace

GUIDefinitionLoader::GUIDefinitionLoader(Quorvane::UndoRedoManager* undoRedoManager)
    : undoRedoManager(undoRedoManager) {}

GUIDefinitionLoader::~GUIDefinitionLoader() {
  // The maps go first, so that no name leads to a deleted control while the controls are being
  // destroyed.
  controlsByFullName.clear();
  controlsByLink.clear();
  createdControls.clear();
}

void GUIDefinitionLoader::SetDefinitionPath(const std::string& folder) {
  std::lock_guard<std::mutex> hold(DefinitionFolderMutex());
  DefinitionFolder() = folder;
}

std::string GUIDefinitionLoader::GetDefinitionPath() {
  std::lock_guard<std::mutex> hold(DefinitionFolderMutex());
  return DefinitionFolder();
}

SketchControl* GUIDefinitionLoader::GetNullControl() {
  // One object shared by all loaders and owned by none of them; callers must not delete it.
  static SketchControl nullControl;
  return &nullControl;
}

bool GUIDefinitionLoader::Load(const std::string& name, const std::string& folder,
                               bool isSmallPanel) {
  const std::string fileName = name + kFileExtension;
  const std::filesystem::path path =
      std::filesystem::path(folder.empty() ? GetDefinitionPath() : folder) / fileName;
  std::error_code error;
  std::ifstream file;
  // The error_code overload keeps a file system error from throwing; a folder or a missing file
  // simply leaves the stream closed and ends in the message below.
  if (std::filesystem::is_regular_file(path, error)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    std::fprintf(stderr, "Could not find GUI definition %s\n", fileName.c_str());
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return LoadString(text.str(), path.string(), isSmallPanel);
}

bool GUIDefinitionLoader::LoadString(const std::string& definition, const std::string& sourceName,
                                     bool isSmallPanel) {
  // Set before parsing because InternalLoad reads it for each control; it keeps the new value even
  // when the definition turns out faulty.
  smallPanel = isSmallPanel;
  try {
    zyq::Llon root = zyq::Llon::Deserialize(definition);
    InternalLoad(root, sourceName);
    return true;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "GUIDefinitionLoader::LoadString parse error: %s\n", error.what());
  } catch (...) {
  }
  return false;
}

void GUIDefinitionLoader::InternalLoad(zyq::Llon& root, const std::string& sourceName) {
  // The sequence length is read again after every entry.
  for (std::size_t i = 0; i < root.GetTableSize(); ++i) {
    const zyq::Llon& entry = root.array[i];
    const std::string type = TextOf(Field(entry, "type"));
    const std::string link = TextOf(Field(entry, "link"));
    const zyq::Llon* modValue = Field(entry, "mod");

    std::string fullName = type;
    std::string linkKey;
    // Type "jack", link "In" and mod 2 give the link key "In:m2" and the full name "jack:In:m2".
    // Without a link the full name stays "jack" and mod has no part in it, though it is still
    // stored in the control. A mod that is no number counts as 0 and adds ":m0".
    if (!link.empty()) {
      linkKey = link;
      if (modValue != nullptr) linkKey += ":m" + std::to_string(IntOf(modValue));
      fullName += ":" + linkKey;
    }
    const std::string typedLinkKey = type + ":" + linkKey;

    SketchControl* control = CreateControl(type, undoRedoManager, smallPanel);
    if (control == nullptr) {
      std::fprintf(stderr,
                   "GUIDefinitionLoader::InternalLoad: could not create control of type %s from "
                   "%s\n",
                   type.c_str(), sourceName.c_str());
      // An unknown type costs only its own entry: the rest are still built and the load can still
      // return true.
      continue;
    }
    // Owned at once, so that nothing that fails from here on leaks it.
    createdControls.emplace_back(control);

    control->fullName = fullName;
    control->type = type;
    control->link = link;
    control->mod = IntOf(modValue);
    // Without "values" the control keeps what its constructor set.
    if (const zyq::Llon* values = Field(entry, "values")) control->values = values->ToFloatVector();

    // emplace leaves an existing key alone, so the first control keeps a repeated name; the later
    // one is still owned and placed.
    controlsByFullName.emplace(fullName, control);
    controlsByLink.emplace(linkKey, control);
    controlsByLink.emplace(typedLinkKey, control);

    // A missing or non-numeric coordinate or size arrives as 0.
    AddControl(control, IntOf(Field(entry, "x")), IntOf(Field(entry, "y")),
               IntOf(Field(entry, "w")), IntOf(Field(entry, "h")));
  }
}

SketchControl* GUIDefinitionLoader::Find(const std::string& name) const {
  if (const auto found = controlsByLink.find(name); found != controlsByLink.end())
    return found->second;
  if (const auto found = controlsByFullName.find(name); found != controlsByFullName.end())
    return found->second;
  return nullptr;
}

SketchControl* GUIDefinitionLoader::Get(const std::string& name) {
  if (SketchControl* control = Find(name)) return control;
  PrintNotFound("GUIDefinitionLoader::Get", name);
  return GetNullControl();
}

SketchControl* GUIDefinitionLoader::Get(const std::string& baseName, std::size_t index) {
  // Callers count from 0 and names from 1: "In" with index 0 looks up "In1".
  return Get(baseName + std::to_string(index + 1));
}

void GUIDefinitionLoader::SetInterval(const std::string& name, double normal, double fine) {
  // Find is used instead of Get so that a misspelt name never alters the shared null control.
  if (SketchControl* control = Find(name)) {
    control->SetInterval(normal, fine);
  } else {
    PrintNotFound("GUIDefinitionLoader::SetInterval", name);
  }
}

void GUIDefinitionLoader::SetupBubble(const std::string& name, const ValueFormatter* first,
                                      const ValueFormatter* second, const ValueFormatter* third) {
  if (SketchControl* control = Find(name)) {
    control->SetupBubble(first, second, third);
  } else {
    PrintNotFound("GUIDefinitionLoader::SetupBubble", name);
  }
}

void GUIDefinitionLoader::SetupBubble(const std::string& baseName, std::size_t index,
                                      const ValueFormatter* first, const ValueFormatter* second,
                                      const ValueFormatter* third) {
  SketchControl* control = Get(baseName, index);
  // Get has already printed the message for a missing name, so the null control is only skipped
  // here.
  if (control != GetNullControl()) control->SetupBubble(first, second, third);
}

void GUIDefinitionLoader::SetFormatter(const std::string& name, const ValueFormatter* formatter) {
  if (SketchControl* control = Find(name)) {
    control->SetFormatter(formatter);
  } else {
    PrintNotFound("GUIDefinitionLoader::SetFormatter", name);
  }
}

}  // namespace QuorvaneGUI
