#pragma once
#include "kit/QuietButton.h"

#include <functional>

namespace mrf {

// Button whose action is its own `invoke`, which calls `handler`.
class QuietActionButton : public QuietButton {
 public:
  QuietActionButton();
  static QuietActionButton* withTitle(const Glib::ustring& title);

  const std::function<void()>& handler() const { return handler_; }
  void setHandler(std::function<void()> handler);
  void invoke();

 private:
  std::function<void()> handler_;
};

}  // namespace mrf
