/*
 * A one-child widget that caps its child's natural width, and optionally its height, and centres
 * it in its allocation. measure_vfunc reports the capped sizes, and size_allocate_vfunc measures
 * the child again to choose its box; both apply the same caps. setChild parents the child, and the
 * child is unparented when replaced or when the bin is destroyed; each setter queues a resize.
 */
#include "kit/BoundedBin.h"

#include <algorithm>

namespace mrf {

BoundedBin::BoundedBin() : Glib::ObjectBase("MrfBoundedBin") {}

BoundedBin::~BoundedBin() {
  if (child_) child_->unparent();
}

void BoundedBin::setChild(Gtk::Widget* child) {
  // Setting the same child again does nothing.
  if (child_ == child) return;
  if (child_) child_->unparent();
  child_ = child;
  if (child_) child_->set_parent(*this);
  queue_resize();
}

void BoundedBin::setMaximumWidth(std::optional<int> width) {
  maximumWidth_ = width;
  queue_resize();
}

void BoundedBin::setMaximumHeight(std::optional<int> height) {
  maximumHeight_ = height;
  queue_resize();
}

Gtk::SizeRequestMode BoundedBin::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void BoundedBin::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural,
                               int& minimum_baseline, int& natural_baseline) const {
  minimum = natural = 0;
  minimum_baseline = natural_baseline = -1;
  if (!child_ || !child_->get_visible()) return;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    int childMin = 0, childNat = 0, b1 = -1, b2 = -1;
    child_->measure(orientation, for_size, childMin, childNat, b1, b2);
    minimum = childMin;
    // Natural width is capped but never below the minimum: child minimum 200, natural 900, maximum
    // 600 gives 600; with maximum 100 it gives 200.
    natural = maximumWidth_ ? std::max(childMin, std::min(childNat, *maximumWidth_)) : childNat;
    return;
  }
  int size = for_size;
  // Height is measured for the width the child will get; -1 (width unknown) passes through
  // unchanged.
  if (size >= 0 && maximumWidth_) size = std::min(size, *maximumWidth_);
  child_->measure(orientation, size, minimum, natural, minimum_baseline, natural_baseline);
  if (maximumHeight_) {
    natural = std::max(minimum, std::min(natural, *maximumHeight_));
    // Baselines are dropped because the capped height no longer matches the child's.
    minimum_baseline = natural_baseline = -1;
  }
}

void BoundedBin::size_allocate_vfunc(int width, int height, int baseline) {
  if (!child_ || !child_->get_visible()) return;
  int childMin = 0, childNat = 0, b1 = -1, b2 = -1;
  child_->measure(Gtk::Orientation::HORIZONTAL, -1, childMin, childNat, b1, b2);
  // Example: width 1000 with maximum 600 gives a 600-wide child at x 200.
  int childWidth = maximumWidth_ ? std::min(width, *maximumWidth_) : width;
  childWidth = std::max(childWidth, childMin);
  int childHeight = height;
  if (maximumHeight_) {
    int heightMin = 0, heightNat = 0;
    child_->measure(Gtk::Orientation::VERTICAL, childWidth, heightMin, heightNat, b1, b2);
    childHeight = std::max(std::min(height, *maximumHeight_), heightMin);
  }
  Gtk::Allocation allocation((width - childWidth) / 2, (height - childHeight) / 2, childWidth, childHeight);
  // The baseline is passed on only when the height is not capped.
  child_->size_allocate(allocation, maximumHeight_ ? -1 : baseline);
}

}  // namespace mrf
