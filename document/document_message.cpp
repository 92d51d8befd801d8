/*
 * Maps module creation results to the spelling of their enumerators with a single switch; the
 * views returned point at string literals, so they stay valid for the program's whole run.
 */
#include "document/document_message.h"

namespace Quorvane {

std::string_view CreateModuleResultName(int32_t result) {
  switch (result) {
    case kLoadGood:
      return "kLoadGood";
    case kLoadTooManyModulationValues:
      return "kLoadTooManyModulationValues";
    case kLoadUnknownValues:
      return "kLoadUnknownValues";
    case kLoadStringsError:
      return "kLoadStringsError";
    case kLoadDataError:
      return "kLoadDataError";
    case kLoadNewerVersion:
      return "kLoadNewerVersion";
    case kNoSpaceLeft:
      return "kNoSpaceLeft";
    default:
      return "kUnknownError";
  }
}

}  // namespace Quorvane
