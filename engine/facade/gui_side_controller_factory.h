#pragma once
// The kind of parameter controller the engine accepts. The engine makes its
// own controller from the one the host interface hands it: over the same
// parameter storage, on the GUI side, so that module edits reach the host as
// automation. A controller that cannot do that is refused.

#include <memory>

#include "plugin/services/parameter_controller_interface.h"

namespace Quorvane {

class GuiSideControllerFactory {
 public:
  virtual ~GuiSideControllerFactory() = default;
  // A new GUI-side controller over this controller's parameter storage.
  virtual std::unique_ptr<ZyqParameterControllerInterface> MakeGuiSideController() const = 0;
};

}  // namespace Quorvane
