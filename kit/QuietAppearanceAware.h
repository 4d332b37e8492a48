#pragma once

namespace mrf {

// Kit views that hold resolved colours implement this to re-apply them.
class QuietAppearanceAware {
 public:
  virtual ~QuietAppearanceAware() = default;
  virtual void viewDidChangeEffectiveAppearance() = 0;
};

}  // namespace mrf
