#pragma once
// Value types that hold the workspace's decisions: the search session, the
// guards of asynchronous opens and menu closes, the shared-note return after
// a login, the crash-reload limit, the focus commands and the failure kinds.
// They hold no views; every time comes in as an argument.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Json.h"
#include "platform/Url.h"
#include "web/WorkspacePage.h"

namespace mrf {

// The search session of the workspace.
struct WorkspaceState {
  static constexpr std::size_t textLimit = 2000;
  static constexpr double scrollLimit = 10'000'000;

  std::optional<Url> resultURL;
  bool resultRequiresLogin = false;
  std::string keyword;
  std::string aiQuestion;
  double scrollX = 0;
  double scrollY = 0;
  bool active = false;
  bool ended = false;
  WorkspacePage page = WorkspacePage::home;

  // Applies one page that the main view reached or reported.
  void visit(const Url& url, std::optional<double> x, std::optional<double> y,
             const std::optional<std::string>& question, bool noteVisible);
  void updateResultAccess(bool loginRequired, bool authenticated);
  void finish();
  void beginSharedNote(const Url& url);
  bool canReturn() const;

  // The keyword a results URL carries ("" when none).
  static std::string keywordOf(const Url& url);

  bool operator==(const WorkspaceState&) const = default;
};

// Guards an asynchronous shared-link open against newer opens.
struct SharedOpenState {
  std::uint64_t generation = 0;
  std::optional<Url> link;

  std::uint64_t begin(const Url& newLink);
  void cancel();
  bool isCurrent(std::uint64_t g) const;
  bool complete(std::uint64_t g);
};

// Swallows the one Escape release that follows a menu or popover close.
// Times are system uptime seconds.
struct MenuEscapeState {
  static constexpr double window = 0.35;
  std::optional<double> closedAt;

  void begin();
  void end(double at);
  bool consumeRelease(double at);
};

// Reopens a shared note once the user has logged in. Times are seconds since 1970.
struct SharedNoteReturn {
  static constexpr double lifetime = 900;
  std::optional<Url> target;
  bool sawLogin = false;
  double deadline = 0;

  void begin(const Url& url, double now);
  void clear();
  std::optional<Url> observe(const Url& url, bool loginRequired, bool authenticated, bool noteVisible, double now);
};

// At most one automatic reload per minute after a page-process crash.
struct ProcessRecovery {
  static constexpr double interval = 60;
  std::optional<double> lastAutomaticRecovery;

  bool canReload(double now, bool hasDraft);
};

enum class FocusAction { pause, resume, disable, finish, returnSearch, focusMenu };

namespace focusaction {
inline constexpr std::array<FocusAction, 6> allCases = {FocusAction::pause,        FocusAction::resume,
                                                        FocusAction::disable,      FocusAction::finish,
                                                        FocusAction::returnSearch, FocusAction::focusMenu};
inline constexpr double pauseMilliseconds = 1'800'000;
std::optional<FocusAction> fromRawValue(std::string_view raw);
std::string_view rawValue(FocusAction action);
// Settings changes of the action; `pause` reads the system clock.
std::optional<Json> patch(FocusAction action);
// Same with the current time given in milliseconds since 1970.
std::optional<Json> patch(FocusAction action, double nowMilliseconds);
}  // namespace focusaction

enum class FocusMode { active, paused, disabled };

namespace focusmode {
// `deadline` and `now` in milliseconds since 1970.
FocusMode make(bool enabled, double deadline, double now);
std::string_view statusTitle(FocusMode mode);
std::vector<FocusAction> actions(FocusMode mode);
}  // namespace focusmode

enum class WorkspaceFailure { network, login, blocked, page, unavailable, emptySearch };

namespace workspacefailure {
inline constexpr std::array<WorkspaceFailure, 6> allCases = {
    WorkspaceFailure::network, WorkspaceFailure::login,       WorkspaceFailure::blocked,
    WorkspaceFailure::page,    WorkspaceFailure::unavailable, WorkspaceFailure::emptySearch};
WorkspaceFailure classify(const PortableError& error);
std::optional<WorkspaceFailure> http(int status);
std::optional<WorkspaceFailure> business(const std::optional<std::string>& code);
std::string_view title(WorkspaceFailure failure);
std::string_view guidance(WorkspaceFailure failure);
std::string_view diagnosticName(WorkspaceFailure failure);
}  // namespace workspacefailure

}  // namespace mrf
