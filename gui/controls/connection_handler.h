#pragma once
// The cable editor's side of patch jacks. A jack control mixes in IOControl:
// its panel gives it the cable handler and the module, its Sketch control
// links it to a port, and its mouse presses start cables or open the jack
// menu through the handler. The rack system's cable handler implements the
// ConnectionHandler operations; jacks reach them only through this class.
// GUI message thread only.
//
// IOControl is defined here in full and calls the handler only through
// virtual operations, so that controls built with it need nothing of the
// rack library.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Quorvane {
class Module;
class UndoRedoManager;
}  // namespace Quorvane

namespace QuorvaneGUI {

class ConnectionHandler : public juce::MouseListener {
 public:
  class IOControl;

  ~ConnectionHandler() override = default;

  // Begins pulling a cable from the jack. Throws std::runtime_error for a
  // jack linked in both directions or in none; the undo step "Connect Wire"
  // may already be open then, and the caller cancels it.
  virtual void StartPullingWire(IOControl* jack, const juce::MouseEvent& e) = 0;
  // Enters a jack just linked as an input (an output) in the registry; an
  // existing entry for the same port stays.
  virtual void RegisterInput(IOControl* jack) = 0;
  virtual void RegisterOutput(IOControl* jack) = 0;
  // A jack is being destroyed: its cables are forgotten (nothing while the
  // handler itself is being destroyed).
  virtual void JackDestroyed(IOControl* jack) = 0;
  // The jack menu ("Delete Cable") at the screen position, for a jack that
  // has a cable; and its chosen item 1, which removes the jack's cables.
  virtual void ShowJackMenu(IOControl* jack, int screenX, int screenY) = 0;
  virtual void DeleteCables(IOControl* jack) = 0;
  // The undo manager of the patch, or null.
  virtual Quorvane::UndoRedoManager* GetUndoRedoManager() = 0;
  // The panel of the module is going: its jacks leave the registries.
  virtual void RemoveModule(Quorvane::Module* /*module*/) {}
};

class ConnectionHandler::IOControl {
 public:
  struct OutputLink {
    Quorvane::Module* module = nullptr;
    std::string port;
  };
  struct InputLink {
    Quorvane::Module* module = nullptr;
    std::string port;
    int32_t modulationIndex = 0;
  };

  IOControl() = default;
  IOControl(const IOControl&) = delete;
  IOControl& operator=(const IOControl&) = delete;
  virtual ~IOControl() {
    if (handler != nullptr) handler->JackDestroyed(this);
  }

  // Where cables attach, in the jack's own coordinates: the centre of the
  // component, (0, 0) when the object is no component.
  virtual juce::Point<float> GetConnectionPoint() {
    if (auto* component = dynamic_cast<juce::Component*>(this))
      return component->getLocalBounds().toFloat().getCentre();
    return {};
  }
  // Shows that the jack may take the cable being pulled: a repaint.
  virtual void Highlight() {
    if (auto* component = dynamic_cast<juce::Component*>(this)) component->repaint();
  }

  // Stores the handler and makes it a mouse listener of the jack component.
  void Init(ConnectionHandler* connectionHandler) {
    handler = connectionHandler;
    if (auto* component = dynamic_cast<juce::Component*>(this); component && handler)
      component->addMouseListener(handler, false);
  }
  void SetModule(Quorvane::Module* jackModule) { module = jackModule; }

  // Makes the jack an input only, linked to port of its module with that
  // modulation index, and registers it with its handler. A jack without a
  // handler (on a panel outside the racks) is linked all the same but
  // registered nowhere: it takes no cables. Throws before any change when
  // the jack has no module.
  void LinkToInput(const std::string& port, int modulationIndex) {
    if (module == nullptr)
      throw std::runtime_error("ConnectionHandler::IOControl::LinkToInput called before Init.");
    isInput = true;
    isOutput = false;
    inputLink = {module, port, modulationIndex};
    if (handler != nullptr) handler->RegisterInput(this);
  }
  // Makes the jack an output only, linked to port of its module; registered
  // as LinkToInput says.
  void LinkToOutput(const std::string& port) {
    if (module == nullptr)
      throw std::runtime_error("ConnectionHandler::IOControl::LinkToOutput called before Init.");
    isOutput = true;
    isInput = false;
    outputLink = {module, port};
    if (handler != nullptr) handler->RegisterOutput(this);
  }
  // Hands the press to the handler. Throws when the jack has no handler or
  // no module; the handler's own errors pass through.
  void StartPullingWire(const juce::MouseEvent& e) {
    if (handler == nullptr || module == nullptr)
      throw std::runtime_error(
          "ConnectionHandler::IOControl::StartPullingWire called before Init.");
    handler->StartPullingWire(this, e);
  }
  void ShowJackMenu(int screenX, int screenY) {
    if (handler != nullptr) handler->ShowJackMenu(this, screenX, screenY);
  }
  // Item 1 ("Delete Cable") removes the jack's cables; anything else nothing.
  void HandleJackMenu(int result) {
    if (result == 1 && handler != nullptr) handler->DeleteCables(this);
  }

  ConnectionHandler* GetHandler() const { return handler; }
  Quorvane::Module* GetModule() const { return module; }
  bool IsInput() const { return isInput; }
  bool IsOutput() const { return isOutput; }
  const OutputLink& GetOutputLink() const { return outputLink; }
  const InputLink& GetInputLink() const { return inputLink; }

 protected:
  ConnectionHandler* handler = nullptr;  // not owned
  Quorvane::Module* module = nullptr;    // not owned
  bool isOutput = false;
  bool isInput = false;
  OutputLink outputLink;
  InputLink inputLink;
};

}  // namespace QuorvaneGUI
