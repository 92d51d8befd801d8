/*
 * Hands one call at a time to a thread of its own and bounds how long the caller waits for it.
 * Run, Loop and the destructor meet on one mutex and one condition variable in a block that the
 * thread co-owns, so a detached thread still finds its state alive.
 */
#include "standalone/device_worker.h"

#include <utility>

namespace zyq {

DeviceWorker::DeviceWorker(std::function<void()> onFinished) : shared_(std::make_shared<Shared>()) {
  shared_->onFinished = std::move(onFinished);
  thread_ = std::thread(&DeviceWorker::Loop, shared_);
}

DeviceWorker::~DeviceWorker() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->onFinished = nullptr;
  shared_->stop = true;
  if (shared_->running) {
    // Stuck in a driver: the thread keeps its share of the state and ends
    // on its own if the call ever returns.
    lock.unlock();
    thread_.detach();
    return;
  }
  lock.unlock();
  shared_->changed.notify_all();
  thread_.join();
}

bool DeviceWorker::Run(std::function<void()> call, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (shared_->running) return false;
  shared_->call = std::move(call);
  // Set here and not in Loop, so that a second Run before the thread wakes is refused.
  shared_->running = true;
  shared_->changed.notify_all();
  return shared_->changed.wait_for(lock, wait, [&] { return !shared_->running; });
}

bool DeviceWorker::Busy() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running;
}

void DeviceWorker::Loop(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->stop || shared->call != nullptr; });
    if (shared->call == nullptr) return;
    std::function<void()> call = std::move(shared->call);
    // A moved-from std::function need not be empty, and the wait above tests for null.
    shared->call = nullptr;
    lock.unlock();
    call();
    lock.lock();
    shared->running = false;
    shared->changed.notify_all();
    if (shared->stop) return;
    if (shared->onFinished) shared->onFinished();
  }
}

}  // namespace zyq
