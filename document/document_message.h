#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/module.h"

namespace Quorvane {

// One message recorded while a document loaded patch text.
struct DocumentMessage {
  int32_t code = 0;
  std::string text;

  bool operator==(const DocumentMessage&) const = default;
};

// Codes of the load messages. 0 to 2 are errors (the load failed), 4 to 8
// warnings, 10 a note. 3, 8 and 9 are never produced.
enum LoadMessageCode : int32_t {
  kLoadMessageUnreadable = 0,          // text unreadable or without a valid version
  kLoadMessageUnsupportedVersion = 1,  // made by a more recent version
  kLoadMessageUnexpectedFailure = 2,   // a failure while loading
  kLoadMessageMalformedEntries = 4,    // malformed entries were skipped
  kLoadMessageMissingModuleTypes = 5,  // rows of unregistered types were skipped
  kLoadMessageCreationFailed = 6,      // creating a module failed
  kLoadMessageNotRestored = 7,         // modules or wires were not restored
  kLoadMessageModulesMoved = 10,       // modules were placed in other racks
};

inline bool IsLoadError(int32_t code) {
  return code >= 0 && code <= 2;
}
inline bool IsLoadWarning(int32_t code) {
  return code >= 4 && code <= 8;
}

// Result of Document::CreateModule. 1 to 5 are the stored-values results of
// the module passed through unchanged.
enum CreateModuleResult : int32_t {
  kLoadGood = Module::kLoadGood,
  kLoadTooManyModulationValues = Module::kLoadTooManyModulationValues,
  kLoadUnknownValues = Module::kLoadUnknownValues,
  kLoadStringsError = Module::kLoadStringsError,
  kLoadDataError = Module::kLoadDataError,
  kLoadNewerVersion = Module::kLoadNewerVersion,
  kNoSpaceLeft = 6,  // no rack had room for the panel; no module
};

// The name under which a creation result is reported to scripts; "kUnknownError"
// for any other number.
std::string_view CreateModuleResultName(int32_t result);

}  // namespace Quorvane
