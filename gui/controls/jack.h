#pragma once
// The invisible, circular hit area of a patch jack on a module panel: the
// panel bitmap shows the jack; this control takes the mouse and hands the
// press to the cable handler, to pull a cable (left button) or to open the
// jack menu (right button). GUI message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "gui/controls/connection_handler.h"

namespace QuorvaneGUI {

class Jack : public juce::Component, public ConnectionHandler::IOControl {
 public:
  // A jack of diameter x diameter points.
  explicit Jack(int diameter);
  ~Jack() override;

  // The centre of the jack's circle.
  juce::Point<float> GetConnectionPoint() override;

  // Takes the keyboard focus away, then opens the jack menu (right button)
  // or starts pulling a cable; a jack without a cable handler (on a panel
  // outside the racks) does nothing more. A failure of the cable handling (a
  // jack without module, or linked to no port) never leaves the event: its
  // text is printed, an undo step the handler already opened is cancelled
  // and the jack stays idle.
  void mouseDown(const juce::MouseEvent& e) override;

  int32_t GetDiameter() const { return diameter; }

 private:
  int32_t diameter;
};

}  // namespace QuorvaneGUI
