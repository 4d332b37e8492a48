/*
 * Keeps the workspace's decision logic as plain value updates. It covers the search session's
 * reaction to each page, generation tokens for shared-link opens, swallowing the Escape release
 * after a menu closes, a pending return to a shared note across a login, and a rate limit on
 * reloads. It also maps focus actions, focus modes and failure kinds to strings and settings
 * patches. Callers pass in every timestamp, except the one-argument focusaction::patch, which
 * reads the system clock.
 */
#include "workspace/WorkspaceState.h"

#include <chrono>
#include <cmath>

#include "mrf/BuildConfig.h"
#include "platform/Text.h"

namespace mrf {
namespace {

// Rejects missing, NaN, infinite and negative offsets and caps the rest at scrollLimit. For
// example, 2.5e7 becomes 1e7, and -1 gives nullopt, so the stored offset stays untouched.
std::optional<double> usableOffset(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
  return std::min(*value, WorkspaceState::scrollLimit);
}

// Only https on the configured web host matches, compared case-insensitively on both scheme and
// host.
bool isWebOrigin(const Url& url) {
  return url.schemeLower() == "https" && url.hostLower() == text::asciiLower(build::webHost);
}

}  // namespace

// Takes the first query item named keyword and turns '+' into spaces before percent-decoding, so
// an encoded "%2B" survives as a literal plus. Returns "" when the item is missing or decoding
// fails. On /search_result_ai, text that still holds '%' is decoded again: "a%2520b" becomes
// "a%20b", then "a b". If that second pass fails, the once-decoded text is kept.
std::string WorkspaceState::keywordOf(const Url& url) {
  std::optional<std::string> raw;
  for (const auto& item : url.queryItems()) {
    if (item.name == "keyword") {
      raw = item.value;
      break;
    }
  }
  if (!raw) return {};
  std::string spaced = *raw;
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  auto decoded = url::percentDecode(spaced);
  if (!decoded) return {};
  std::string keywordText = std::move(*decoded);
  if (url.path() == "/search_result_ai" && keywordText.find('%') != std::string::npos) {
    if (auto twice = url::percentDecode(keywordText)) keywordText = std::move(*twice);
  }
  return keywordText;
}

void WorkspaceState::visit(const Url& url, std::optional<double> x, std::optional<double> y,
                           const std::optional<std::string>& question, bool noteVisible) {
  WorkspacePage kind = WorkspacePage::detect(url);
  // When a note is shown over it, a home, results, note or account page counts as the note page,
  // so an overlaid note never touches the keyword or the result URL.
  if (noteVisible && (kind == WorkspacePage::home || kind == WorkspacePage::results ||
                      kind == WorkspacePage::note || kind == WorkspacePage::account)) {
    kind = WorkspacePage::note;
  }
  page = kind;
  switch (kind) {
    case WorkspacePage::home:
      // A search-login return to home while a result URL exists marks the results as needing
      // login. Home never clears that flag.
      if (resultURL && WorkspacePage::isSearchLoginReturn(url)) resultRequiresLogin = true;
      return;
    case WorkspacePage::ai: {
      // An AI page without a non-blank question changes nothing but page.
      if (!question) return;
      std::string trimmed = text::trimWhitespaceAndNewlines(*question);
      if (trimmed.empty()) return;
      // The question is cut to textLimit grapheme clusters, so no character is split. Visiting
      // also reopens an ended session.
      aiQuestion = text::graphemePrefix(trimmed, textLimit);
      active = true;
      ended = false;
      return;
    }
    case WorkspacePage::results: {
      std::string found = keywordOf(url);
      // A results URL without a keyword changes nothing but page.
      if (found.empty()) return;
      // A new keyword resets both offsets to 0 before the given ones apply. With the same keyword,
      // an offset that is missing or unusable keeps its previous value.
      if (found != keyword) {
        scrollX = 0;
        scrollY = 0;
      }
      // The login flag survives only on the identical stored URL; any other results URL clears it.
      if (!resultURL || !(*resultURL == url)) resultRequiresLogin = false;
      keyword = text::graphemePrefix(found, textLimit);
      resultURL = url;
      active = true;
      ended = false;
      if (auto value = usableOffset(x)) scrollX = *value;
      if (auto value = usableOffset(y)) scrollY = *value;
      return;
    }
    default:
      return;
  }
}

void WorkspaceState::updateResultAccess(bool loginRequired, bool authenticated) {
  // Sets the flag only on the results page. Clears it on any page once the user is authenticated
  // and no login is needed. Every other combination leaves it unchanged.
  if (page == WorkspacePage::results && loginRequired) {
    resultRequiresLogin = true;
  } else if (authenticated && !loginRequired) {
    resultRequiresLogin = false;
  }
}

void WorkspaceState::finish() {
  // Ends the session but keeps the keyword, result URL and offsets; only the AI question is
  // dropped.
  active = false;
  ended = true;
  aiQuestion.clear();
}

void WorkspaceState::beginSharedNote(const Url& url) {
  // Only a note URL resets the whole session to defaults and then marks it active on the note
  // page; any other URL is ignored.
  if (WorkspacePage::detect(url) != WorkspacePage::note) return;
  *this = WorkspaceState{};
  page = WorkspacePage::note;
  active = true;
}

// True only for an active session that has results to return to while the page is not already
// results.
bool WorkspaceState::canReturn() const { return active && resultURL.has_value() && page != WorkspacePage::results; }

// SharedOpenState

std::uint64_t SharedOpenState::begin(const Url& newLink) {
  generation += 1;  // unsigned: wraps at the maximum
  // Each begin bumps the generation, so a token from an earlier begin fails isCurrent even for the
  // same link.
  link = newLink;
  return generation;
}

void SharedOpenState::cancel() {
  // Cancel also bumps the generation, which makes every outstanding token stale. For example,
  // begin returns 5, cancel makes it 6, and complete(5) returns false.
  generation += 1;
  link.reset();
}

// Needs both the latest generation and a pending link, so a completed or cancelled open never
// counts again.
bool SharedOpenState::isCurrent(std::uint64_t g) const { return g == generation && link.has_value(); }

bool SharedOpenState::complete(std::uint64_t g) {
  const bool current = isCurrent(g);
  // Clearing the link makes a second complete with the same token return false.
  if (current) link.reset();
  return current;
}

// MenuEscapeState

void MenuEscapeState::begin() { closedAt.reset(); }

void MenuEscapeState::end(double at) { closedAt = at; }

// One-shot: the stored close time is dropped on every call, whether it matched or not. A release
// counts only if it is finite and lands at or up to window seconds after the close. Closed at
// 10.0, a release at 10.3 is swallowed, but one at 10.4 or 9.9 is not.
bool MenuEscapeState::consumeRelease(double at) {
  if (!closedAt) return false;
  const double closed = *closedAt;
  closedAt.reset();
  return std::isfinite(at) && at >= closed && at - closed <= window;
}

// SharedNoteReturn

void SharedNoteReturn::begin(const Url& url, double now) {
  // Arms the return for lifetime seconds, so now 1000 gives deadline 1900. Any earlier login
  // sighting is forgotten.
  target = url;
  sawLogin = false;
  deadline = now + lifetime;
}

void SharedNoteReturn::clear() {
  target.reset();
  sawLogin = false;
  deadline = 0;
}

std::optional<Url> SharedNoteReturn::observe(const Url& url, bool loginRequired, bool authenticated,
                                             bool noteVisible, double now) {
  if (!target) return std::nullopt;
  // The target expires on the first observation at or after the deadline.
  if (deadline <= now) {
    clear();
    return std::nullopt;
  }
  if (!isWebOrigin(url)) return std::nullopt;
  const std::string path = url.path();
  // A login page or login requirement is remembered in sawLogin. While the user is
  // unauthenticated, nothing more happens.
  if (loginRequired || path == "/login") {
    sawLogin = true;
    if (!authenticated) return std::nullopt;
  }
  // Reaching the target's path with the note shown and no login needed ends the pending return
  // with no URL to open.
  if (path == target->path() && noteVisible && !loginRequired) {
    clear();
    return std::nullopt;
  }
  // The target is handed back once: on the first authenticated page needing no login after a login
  // was seen. Clearing it stops any later return.
  if (sawLogin && authenticated && !loginRequired) {
    std::optional<Url> result = target;
    clear();
    return result;
  }
  return std::nullopt;
}

// ProcessRecovery

bool ProcessRecovery::canReload(double now, bool hasDraft) {
  // A page with a draft is never reloaded automatically, and this refusal does not use up the
  // allowance.
  if (hasDraft) return false;
  // With last at 100, now 159 is refused, while now 160 is allowed and recorded as the new last.
  if (lastAutomaticRecovery && now - *lastAutomaticRecovery < interval) return false;
  lastAutomaticRecovery = now;
  return true;
}

// FocusAction

namespace focusaction {

std::optional<FocusAction> fromRawValue(std::string_view raw) {
  // Exact, case-sensitive match on the raw string; unknown strings give nullopt.
  for (FocusAction action : allCases) {
    if (rawValue(action) == raw) return action;
  }
  return std::nullopt;
}

std::string_view rawValue(FocusAction action) {
  switch (action) {
    case FocusAction::pause: return "pause";
    case FocusAction::resume: return "resume";
    case FocusAction::disable: return "disable";
    case FocusAction::finish: return "finish";
    case FocusAction::returnSearch: return "returnSearch";
    case FocusAction::focusMenu: return "focusMenu";
  }
  return {};
}

std::optional<Json> patch(FocusAction action) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double nowMs = std::chrono::duration<double, std::milli>(since).count();
  return patch(action, nowMs);
}

// Only pause, resume and disable change settings; the other actions give nullopt. Pause sets
// pausedUntil to now plus 30 minutes, so now 1,000,000 gives 2,800,000. Resume and disable zero
// pausedUntil.
std::optional<Json> patch(FocusAction action, double nowMilliseconds) {
  switch (action) {
    case FocusAction::pause:
      return Json{{"pausedUntil", static_cast<double>(nowMilliseconds + pauseMilliseconds)}};
    case FocusAction::resume:
      return Json{{"enabled", true}, {"pausedUntil", 0}};
    case FocusAction::disable:
      return Json{{"enabled", false}, {"pausedUntil", 0}, {"autoFocus", false}};
    default:
      return std::nullopt;
  }
}

}  // namespace focusaction

// FocusMode

namespace focusmode {

FocusMode make(bool enabled, double deadline, double now) {
  // Disabled wins over any deadline. Otherwise the mode is paused only while now is strictly
  // before the deadline, so a deadline of 0 means active.
  if (!enabled) return FocusMode::disabled;
  return now < deadline ? FocusMode::paused : FocusMode::active;
}

std::string_view statusTitle(FocusMode mode) {
  switch (mode) {
    case FocusMode::active: return "智能专注中";
    case FocusMode::paused: return "智能专注已暂停";
    case FocusMode::disabled: return "智能专注已关闭";
  }
  return {};
}

std::vector<FocusAction> actions(FocusMode mode) {
  switch (mode) {
    case FocusMode::active: return {FocusAction::pause, FocusAction::disable};
    case FocusMode::paused: return {FocusAction::resume, FocusAction::disable};
    // Resume is offered from disabled as well, because its patch also sets enabled to true.
    case FocusMode::disabled: return {FocusAction::resume};
  }
  return {};
}

}  // namespace focusmode

// WorkspaceFailure

namespace workspacefailure {

WorkspaceFailure classify(const PortableError& error) {
  // Only URL-domain errors can become network or login. Any other domain or URL code falls back to
  // page.
  if (error.domain == errordomain::url) {
    switch (error.code) {
      case urlerror::notConnectedToInternet:
      case urlerror::dnsLookupFailed:
      case urlerror::networkConnectionLost:
      case urlerror::cannotConnectToHost:
      case urlerror::cannotFindHost:
      case urlerror::timedOut:
        return WorkspaceFailure::network;
      case urlerror::userAuthenticationRequired:
        return WorkspaceFailure::login;
      default:
        break;
    }
  }
  return WorkspaceFailure::page;
}

std::optional<WorkspaceFailure> http(int status) {
  // 401 is login, and 403 or 429 is blocked. Any other status below 400 is no failure, and
  // everything else from 400 up, 5xx included, is page.
  if (status == 401) return WorkspaceFailure::login;
  if (status == 403 || status == 429) return WorkspaceFailure::blocked;
  if (status < 400) return std::nullopt;
  return WorkspaceFailure::page;
}

std::optional<WorkspaceFailure> business(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  // Matches through diagnosticName, so only exact names such as "emptySearch" map back; missing or
  // unknown codes give nullopt.
  for (WorkspaceFailure failure : allCases) {
    if (diagnosticName(failure) == *code) return failure;
  }
  return std::nullopt;
}

// Text shown to the user for each failure, while diagnosticName gives the stable machine names
// that business matches.
std::string_view title(WorkspaceFailure failure) {
  switch (failure) {
    case WorkspaceFailure::network: return "暂时无法连接小红书";
    case WorkspaceFailure::login: return "需要在小红书完成登录";
    case WorkspaceFailure::blocked: return "小红书暂时限制了这次访问";
    case WorkspaceFailure::page: return "页面暂时未能打开";
    case WorkspaceFailure::unavailable: return "这篇笔记暂时无法查看";
    case WorkspaceFailure::emptySearch: return "没有匹配的结果";
  }
  return {};
}

std::string_view guidance(WorkspaceFailure failure) {
  switch (failure) {
    case WorkspaceFailure::network: return "检查网络后重试，输入和登录不会被清除。";
    case WorkspaceFailure::login: return "在当前页面完成正常登录后重试；浏览器和此应用的登录独立。";
    case WorkspaceFailure::blocked: return "按页面提示完成验证或稍后重试，不会绕过平台限制。";
    case WorkspaceFailure::page: return "可以重试，或在浏览器中打开当前页面。";
    case WorkspaceFailure::unavailable: return "笔记可能已被移除或暂不可见；可返回结果，或在浏览器中核实。";
    case WorkspaceFailure::emptySearch: return "可以换一个关键词，或放宽筛选条件。";
  }
  return {};
}

std::string_view diagnosticName(WorkspaceFailure failure) {
  switch (failure) {
    case WorkspaceFailure::network: return "network";
    case WorkspaceFailure::login: return "login";
    case WorkspaceFailure::blocked: return "blocked";
    case WorkspaceFailure::page: return "page";
    case WorkspaceFailure::unavailable: return "unavailable";
    case WorkspaceFailure::emptySearch: return "emptySearch";
  }
  return {};
}

}  // namespace workspacefailure

}  // namespace mrf
