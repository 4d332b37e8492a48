#pragma once
// A one-child container that gives its child the whole width it gets, up to a
// maximum, centred: "as wide as the parent minus insets, at most N". An
// optional maximum height bounds the child the same way (a fixed-size box for
// content such as a picture whose own size could be anything).
#include <gtkmm.h>

#include <optional>

namespace mrf {

class BoundedBin : public Gtk::Widget {
 public:
  BoundedBin();
  ~BoundedBin() override;

  void setChild(Gtk::Widget* child);
  Gtk::Widget* child() const { return child_; }
  void setMaximumWidth(std::optional<int> width);
  std::optional<int> maximumWidth() const { return maximumWidth_; }
  void setMaximumHeight(std::optional<int> height);
  std::optional<int> maximumHeight() const { return maximumHeight_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum, int& natural, int& minimum_baseline,
                     int& natural_baseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  Gtk::Widget* child_ = nullptr;
  std::optional<int> maximumWidth_;
  std::optional<int> maximumHeight_;
};

}  // namespace mrf
