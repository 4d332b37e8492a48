/*
 * Drives an external AT-SPI probe script and turns its JSON replies into `Node` and `Window`
 * values for tests. `enable` starts an accessibility bus launcher and records its pid in the
 * shared `launcher` variable, which `disable` later terminates. `tree` and `focused` each run the
 * probe once and parse the last `JSON:` line it prints. `Events` keeps the probe running in
 * `listen` mode, writing one JSON object per line to a temporary file; `received` rereads that
 * file on every call.
 */
#include "tests/app/AtspiTree.h"

#include "tests/app/AppProcess.h"
#include "tests/support/SourceTree.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace mrf::apptest::atspi {

namespace {

using namespace std::chrono_literals;

// Pid of the bus launcher shared by `enable` and `disable`; -1 while none is running.
pid_t launcher = -1;

std::string probePath() { return (test::sourceRoot() / "tests/support/atspi/atspi-probe.py").string(); }

// Runs the probe with `arguments` and parses the text after the last "JSON:" marker, up to the end
// of that line. Returns null when no marker is printed, and a discarded value when the text is not
// valid JSON. Callers reject both through their `is_array`/`is_object` checks.
nlohmann::json probe(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", probePath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string out = run(argv);
  // `rfind` picks the last marker, so earlier diagnostic lines that contain it are ignored.
  const auto start = out.rfind("JSON:");
  if (start == std::string::npos) return nullptr;
  const auto end = out.find('\n', start);
  // The 5 skips the length of "JSON:". Passing `nullptr, false` makes a parse failure return a
  // discarded value instead of throwing.
  return nlohmann::json::parse(out.substr(start + 5, end == std::string::npos ? std::string::npos : end - start - 5),
                               nullptr, false);
}

// Missing keys fall back to empty strings, depth 0, and the caller's `window` name. The box is set
// only when "box" is an array of exactly four entries, read as x, y, width and height.
Node nodeOf(const nlohmann::json& value, const std::string& window) {
  Node node;
  node.role = value.value("role", "");
  node.name = value.value("name", "");
  node.description = value.value("description", "");
  if (value.contains("states"))
    for (const auto& state : value["states"]) node.states.push_back(state.get<std::string>());
  node.depth = value.value("depth", 0);
  node.window = value.value("window", window);
  if (value.contains("box") && value["box"].is_array() && value["box"].size() == 4) {
    const auto& box = value["box"];
    node.box = Node::Box{box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
  }
  return node;
}

}  // namespace

// Exact, case-sensitive match against the node's state names.
bool Node::has(const std::string& state) const {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// Hidden objects are skipped: a node must also carry the "showing" state. Several matches are all
// returned, in tree order.
std::vector<Node> Window::named(const std::string& wanted) const {
  std::vector<Node> found;
  for (const auto& node : nodes)
    if (node.name == wanted && node.has("showing")) found.push_back(node);
  return found;
}

// Must run before the application is spawned, since the environment changes only reach processes
// started afterwards. Success means the launcher spawned and a `GetAddress` call to the a11y bus
// printed a reply within 10 seconds.
bool enable() {
  unsetenv("NO_AT_BRIDGE");
  setenv("GTK_A11Y", "atspi", 1);
  launcher = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {}, "/dev/null");
  if (launcher < 0) return false;
  return waitFor([] {
    return !run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"})
                .empty();
  }, 10s);
}

// Sends SIGTERM and waits up to 5 seconds only if `enable` recorded a pid. Resetting GTK_A11Y to
// "none" keeps later applications off the bus.
void disable() {
  if (launcher > 0) {
    kill(launcher, SIGTERM);
    waitExit(launcher, 5s);
  }
  launcher = -1;
  setenv("GTK_A11Y", "none", 1);
}

// Each array entry becomes one window. Every node of an entry takes that window's name unless the
// node names its own window. Any probe failure yields an empty list.
std::vector<Window> tree(pid_t app) {
  std::vector<Window> windows;
  const auto value = probe({"tree", std::to_string(app)});
  if (!value.is_array()) return windows;
  for (const auto& entry : value) {
    Window window;
    window.name = entry.value("name", "");
    window.role = entry.value("role", "");
    for (const auto& node : entry["nodes"]) window.nodes.push_back(nodeOf(node, window.name));
    windows.push_back(std::move(window));
  }
  return windows;
}

// Anything but a JSON object from the probe, including a parse failure, means no focus.
std::optional<Node> focused(pid_t app) {
  const auto value = probe({"focused", std::to_string(app)});
  if (!value.is_object()) return std::nullopt;
  return nodeOf(value, "");
}

// `mkstemp` only reserves a unique name; the descriptor is closed at once and the probe writes the
// file itself. Construction blocks for up to 10 seconds until the probe writes its "ready" line.
// `ready()` is false when the spawn failed or that line never appeared.
Events::Events(pid_t app, const std::vector<std::string>& kinds) {
  char pattern[] = "/tmp/mrf-atspi-events-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  file_ = pattern;
  std::vector<std::string> argv = {"/usr/bin/python3", probePath(), "listen", std::to_string(app), file_.string()};
  argv.insert(argv.end(), kinds.begin(), kinds.end());
  probe_ = spawn(argv, {}, "/dev/null");
  ready_ = probe_ > 0 && waitFor([this] { return contents(file_).find("\"ready\"") != std::string::npos; }, 10s);
}

// Stops the listener before deleting its file. Removal errors are ignored, so destruction never
// throws.
Events::~Events() {
  if (probe_ > 0) {
    kill(probe_, SIGTERM);
    waitExit(probe_, 5s);
  }
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

// Rereads the whole file on each call, so it returns every event since construction, not just new
// ones. Unparseable lines, such as a line still being written, are skipped. The "type" field
// becomes the node's `event`.
std::vector<Node> Events::received() const {
  std::vector<Node> events;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || value.value("type", "") == "ready") continue;
    Node node = nodeOf(value, "");
    node.event = value.value("type", "");
    events.push_back(std::move(node));
  }
  return events;
}

}  // namespace mrf::apptest::atspi
