#include "script/toolkit/notices.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "gui/juce/toolkit_hold.h"
#include "gui/juce/transient_windows.h"

namespace zyq::toolkit {
namespace {

// The box of one notice: the toolkit's alert window, shown without a modal
// state. Its OK button (and Return, Escape, the window manager's close)
// tells its queue once.
class NoticeBox final : public juce::AlertWindow {
 public:
  NoticeBox(const juce::String& title, const juce::String& message, juce::Component* anchor,
            std::function<void()> answered)
      : juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon, anchor),
        answered_(std::move(answered)) {
    addButton("OK", 0, juce::KeyPress(juce::KeyPress::returnKey),
              juce::KeyPress(juce::KeyPress::escapeKey));
    // The alert's own buttons end a modal state, which this box never has.
    for (juce::Component* child : getChildren()) {
      if (auto* button = dynamic_cast<juce::TextButton*>(child))
        button->onClick = [this] { Answer(); };
    }
  }

  void userTriedToCloseWindow() override { Answer(); }

 private:
  void Answer() {
    if (answered_ == nullptr) return;
    setVisible(false);
    std::function<void()> answered = std::move(answered_);
    answered_ = nullptr;
    answered();
  }

  std::function<void()> answered_;
};

struct Notice {
  juce::String title;
  juce::String message;
};

class NoticeBoard;

// The notices of one top-level window: the one shown and those waiting.
class NoticeQueue final : public juce::ComponentListener,
                          private juce::AsyncUpdater,
                          private juce::Timer {
 public:
  NoticeQueue(NoticeBoard& board, juce::Component* anchor) : board_(board), anchor_(anchor) {
    if (anchor != nullptr) anchor->addComponentListener(this);
  }
  ~NoticeQueue() override {
    stopTimer();
    cancelPendingUpdate();
    if (juce::Component* anchor = anchor_.getComponent()) anchor->removeComponentListener(this);
  }
  NoticeQueue(const NoticeQueue&) = delete;
  NoticeQueue& operator=(const NoticeQueue&) = delete;

  bool Serves(const juce::Component* anchor) const { return key_ == anchor; }
  int Count() const { return static_cast<int>(waiting_.size()) + (shown_ != nullptr ? 1 : 0); }

  void Add(Notice notice) {
    waiting_.push_back(std::move(notice));
    if (shown_ == nullptr) ShowNext();
  }

  // The window went: its notices go with it.
  void componentVisibilityChanged(juce::Component& component) override {
    if (!component.isVisible()) Drop();
  }
  void componentBeingDeleted(juce::Component&) override { Drop(); }

 private:
  void ShowNext() {
    if (waiting_.empty()) return;
    juce::Component* anchor = anchor_.getComponent();
    // Not before the window is on the screen (its host may map it later):
    // checked again while it is not.
    if (anchor != nullptr && !quorvane::WindowOnScreen(*anchor)) {
      if (!isTimerRunning()) startTimer(100);
      return;
    }
    stopTimer();
    const Notice notice = std::move(waiting_.front());
    waiting_.pop_front();
    // Answered, the box goes and the next one comes once the click that
    // answered it has returned (the box holds the button being clicked).
    shown_ = std::make_unique<NoticeBox>(notice.title, notice.message, anchor,
                                         [this] { triggerAsyncUpdate(); });
    if (anchor != nullptr && anchor->isOnDesktop())
      quorvane::KeepInFrontOfTopLevelOf(*shown_, *anchor);
    shown_->setVisible(true);
    shown_->toFront(false);
  }

  void handleAsyncUpdate() override {
    shown_.reset();
    ShowNext();
  }

  void timerCallback() override {
    if (shown_ == nullptr) ShowNext();
  }

  void Drop();

  NoticeBoard& board_;
  juce::Component::SafePointer<juce::Component> anchor_;
  // The anchor's address: the queue's key, also once the anchor is gone.
  const juce::Component* key_ = anchor_.getComponent();
  std::deque<Notice> waiting_;
  std::unique_ptr<NoticeBox> shown_;
};

// Every window's queue. The toolkit deletes it when it shuts down, so no
// box outlives the toolkit.
class NoticeBoard final : public juce::DeletedAtShutdown {
 public:
  ~NoticeBoard() override { clearSingletonInstance(); }

  NoticeQueue& QueueOf(juce::Component* anchor) {
    for (auto& queue : queues_) {
      if (queue->Serves(anchor)) return *queue;
    }
    queues_.push_back(std::make_unique<NoticeQueue>(*this, anchor));
    return *queues_.back();
  }

  int Count(const juce::Component* anchor) const {
    for (const auto& queue : queues_) {
      if (queue->Serves(anchor)) return queue->Count();
    }
    return 0;
  }

  // Deletes the queue (called from its own listener callbacks, which touch
  // nothing of it afterwards).
  void Remove(NoticeQueue* gone) {
    const auto at = std::find_if(queues_.begin(), queues_.end(),
                                 [gone](const auto& queue) { return queue.get() == gone; });
    if (at == queues_.end()) return;
    const std::unique_ptr<NoticeQueue> removed = std::move(*at);
    queues_.erase(at);
  }

  JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(NoticeBoard)

 private:
  std::vector<std::unique_ptr<NoticeQueue>> queues_;
};

JUCE_IMPLEMENT_SINGLETON(NoticeBoard)

void NoticeQueue::Drop() {
  board_.Remove(this);
}

// The window a notice of owner shows over: owner's top-level component
// while it is shown on the desktop.
juce::Component* AnchorOf(juce::Component* owner) {
  if (owner == nullptr) return nullptr;
  juce::Component* top = owner->getTopLevelComponent();
  return top != nullptr && top->isOnDesktop() && top->isVisible() ? top : nullptr;
}

}  // namespace

void ShowNotice(const juce::String& title, const juce::String& message, juce::Component* owner) {
  {
    const quorvane::ToolkitUse toolkit;
    if (!toolkit) return;
    juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr) return;
    if (!messages->isThisTheMessageThread()) {
      // The owner is the message thread's to look at: from elsewhere the
      // notice shows over no window.
      juce::MessageManager::callAsync([title, message] { ShowNotice(title, message, nullptr); });
      return;
    }
  }
  NoticeBoard::getInstance()->QueueOf(AnchorOf(owner)).Add({title, message});
}

int NoticesOf(const juce::Component* owner) {
  NoticeBoard* board = NoticeBoard::getInstanceWithoutCreating();
  if (board == nullptr) return 0;
  juce::Component* top =
      owner != nullptr ? const_cast<juce::Component*>(owner)->getTopLevelComponent() : nullptr;
  return board->Count(top);
}

}  // namespace zyq::toolkit
