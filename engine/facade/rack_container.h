#pragma once
// The GUI component that shows the running document's racks, as the engine
// sees it. The rack editor implements it over a real component; without a GUI
// the engine has none.

#include <cstdint>

namespace Quorvane {

class Document;

class RackContainer {
 public:
  struct ViewPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const ViewPosition&) const = default;
  };

  virtual ~RackContainer() = default;

  // A viewport scrolls the rack view; any other container just holds it.
  virtual bool IsViewport() const = 0;
  // The viewport's view position; (0, 0) for other containers.
  virtual ViewPosition GetViewPosition() const = 0;
  virtual void SetViewPosition(ViewPosition position) = 0;
  // Shows the document's rack view: a viewport as its viewed component (not
  // owned by the viewport), any other container as a visible child.
  virtual void ShowRackView(Document& document) = 0;
};

}  // namespace Quorvane
