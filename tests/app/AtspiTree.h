#pragma once
// The application's accessibility tree as a screen reader reads it: through
// AT-SPI, with the project's probe (tests/support/atspi/atspi-probe.py).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mrf::apptest::atspi {

// Accessibility on for the applications this process starts from now on: GTK's
// AT-SPI backend, and an accessibility bus on the suite's session bus (after
// startSessionBus()); false when that bus does not come up.
bool enable();
void disable();

struct Node {
  std::string role, name, description;
  std::vector<std::string> states;
  int depth = 0;
  std::string window;  // the name of the window it belongs to
  // Its place in its window, as the toolkit reports it; none without one.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Box> box;
  std::string event;   // for an event's source: the event's kind
  bool has(const std::string& state) const;
};

struct Window {
  std::string name, role;
  std::vector<Node> nodes;
  // The showing objects named `name`.
  std::vector<Node> named(const std::string& name) const;
};

std::vector<Window> tree(pid_t app);
// The object with the focus; none when nothing of `app` has it.
std::optional<Node> focused(pid_t app);

// AT-SPI events of `app`'s objects (such as "object:property-change:accessible-name"),
// recorded from construction on.
class Events {
 public:
  Events(pid_t app, const std::vector<std::string>& kinds);
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  bool ready() const { return ready_; }
  std::vector<Node> received() const;

 private:
  std::filesystem::path file_;
  pid_t probe_ = -1;
  bool ready_ = false;
};

}  // namespace mrf::apptest::atspi
