#pragma once
// A headless weston of one test's own (pixman, kiosk shell: a toplevel fills
// the 1600x1000 output at 0,0) whose seat has a touchscreen, a keyboard and,
// unless told otherwise, a pointer: the module tests/support/wayland/TestSeat.c, steered over its
// socket, each request acknowledged once the compositor has sent its input
// on. Weston, its clients and whatever else took the session's private
// runtime folder into its environment (the helpers a bus starts) end with
// the object, and the document portal's mount there is undone.
#include <optional>

#include "tests/app/AppProcess.h"

namespace mrf::apptest {

class WestonSession {
 public:
  // Why no session can be had here (no weston, or no seat module because
  // libweston's development package was missing at build time); empty when
  // one can.
  static std::string unavailable();

  // A seat with a touchscreen and a keyboard, and a pointer if asked for.
  enum class Pointer { none, present };
  explicit WestonSession(Pointer pointer = Pointer::present);
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // Whether weston and its seat came up; otherwise log() says why.
  bool started() const { return seat_ >= 0; }
  std::string log() const { return contents(dir_ / "weston.log"); }
  // What a client needs to find this compositor, for spawn() or AppProcess::start().
  std::map<std::string, std::string> clientEnvironment() const;
  // Starts a client that ends with the session; its output appended to `output`.
  pid_t launch(const std::vector<std::string>& argv, const fs::path& output);
  // Ends the clients and whatever took the session's folder into its
  // environment (web processes that would write on into a user's folder).
  void endClients();

  // The mapped toplevels and pop-ups by their window geometry, topmost first.
  std::vector<Geometry> windows();
  // The one that input at x,y goes to, if any: a surface just mapped takes
  // none until the compositor has placed it, with its next repaint.
  std::optional<Geometry> windowAt(int x, int y);
  // Until some toplevel or pop-up is mapped, as waitFor.
  bool waitForWindow(std::chrono::milliseconds timeout);
  // Each false when the seat did not acknowledge it.
  bool tap(int x, int y);
  bool point(int x, int y);
  bool click();
  // A press and release of a Linux key code (F10 is 68).
  bool key(int code);

 private:
  // The answer's lines before its "ok"; none when the seat refused or did not answer.
  std::optional<std::vector<std::string>> request(const std::string& line);

  test::TempDir dir_{"mrf-weston-"};
  pid_t weston_ = -1;
  std::vector<pid_t> clients_;
  int seat_ = -1;
};

}  // namespace mrf::apptest
