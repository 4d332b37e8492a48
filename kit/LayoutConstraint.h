#pragma once
// A named layout rule with a constant that can be changed and switched on and
// off, applied to the widgets it concerns through a callback (GTK has no
// constraint objects the workspace could keep and re-space).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mrf {

class LayoutConstraint {
 public:
  using Apply = std::function<void(double constant, bool active)>;

  LayoutConstraint(std::string name, double constant, Apply apply, bool active = false)
      : name_(std::move(name)), constant_(constant), active_(active), apply_(std::move(apply)) {
    if (active_) run();
  }

  const std::string& name() const { return name_; }
  double constant() const { return constant_; }
  bool isActive() const { return active_; }

  void setConstant(double constant) {
    constant_ = constant;
    if (active_) run();
  }
  void setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    run();
  }

  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) c->setActive(true);
  }
  static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& c : constraints) c->setActive(false);
  }

 private:
  void run() {
    if (apply_) apply_(constant_, active_);
  }

  std::string name_;
  double constant_;
  bool active_;
  Apply apply_;
};

using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

}  // namespace mrf
