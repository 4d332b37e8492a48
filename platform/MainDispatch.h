#pragma once
// Hand work back to the GLib main context that runs every window and web view,
// and liveness tokens for long-lived callbacks.
#include <functional>
#include <memory>

namespace mrf {

// Runs `work` on the default main context (at once when already there,
// otherwise at the next iteration). Safe to call from any thread.
void runOnMain(std::function<void()> work);
// Always queues, even on the main thread.
void postToMain(std::function<void()> work);
bool isMainThread();
// Call once from main() on the main thread; isMainThread() is true afterwards there.
void markMainThread();

// A token that a callback holds weakly to tell whether its owner still lives.
class Liveness {
 public:
  Liveness() : token_(std::make_shared<int>(0)) {}
  std::weak_ptr<void> watch() const { return token_; }
  void invalidate() { token_ = std::make_shared<int>(0); }
 private:
  std::shared_ptr<void> token_;
};

}  // namespace mrf
