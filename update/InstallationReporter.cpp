/*
 * Sends the anonymous installation report as one POST with a canonical JSON body and turns the
 * outcome into the user-facing status. report starts a transfer only when none is running and a
 * report is due. Every outcome, including failures before the transfer starts, reaches finished,
 * guarded by a weak pointer to alive_ so a destroyed reporter is never touched. finished stores
 * the success time that drives the once-a-day rule, then clears task_. setReporting and stop
 * cancel through the shared UpdateCancellation, and stop also drops the session.
 */
#include "update/InstallationReporter.h"

#include "platform/Json.h"
#include "update/PublicInstallation.h"
#include "update/SignedRelease.h"
#include "update/UpdateError.h"

#include <libsoup/soup.h>

namespace mrf {

namespace {
constexpr std::size_t maximumAnswer = 4095;
}

InstallationReporter::InstallationReporter(UserDefaults& defaults, SoupSession* session, TransferLimits limits)
    : defaults_(defaults), session_(session ? static_cast<SoupSession*>(g_object_ref(session)) : nullptr),
      limits_(limits) {
  if (PublicInstallation::reporting(defaults_)) status_ = statusWaiting;
}

InstallationReporter::~InstallationReporter() { stop(); }

std::string InstallationReporter::endpoint() { return SignedRelease::origin() + "/apps/marrowfinch/installs/"; }

void InstallationReporter::notify() {
  if (changed) changed();
}

void InstallationReporter::report(const std::string& version, const std::string& build) {
  if (task_ || !session_) return;
  if (!PublicInstallation::shouldReport(defaults_, PublicInstallation::currentTime())) return;
  const std::string identity = PublicInstallation::identity(defaults_);
  const int major = PublicInstallation::osMajor();

  auto task = std::make_shared<UpdateCancellation>();
  task_ = task;
  std::weak_ptr<int> alive = alive_;
  // Early failures are posted instead of handled inline, so finished runs after report returns,
  // when task_ already holds this task.
  auto fail = [this, alive, task](std::exception_ptr error) {
    postToContext([this, alive, task, error] {
      if (!alive.lock()) return;
      finished(error, 0, false, {}, task);
    });
  };

  std::string body;
  try {
    body = json::canonical(PublicInstallation::reportBody(identity, version, build, major));
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  const std::string url = endpoint();
  SoupMessage* message = soup_message_new("POST", url.c_str());
  if (!message) {
    fail(std::make_exception_ptr(UpdateException(UpdateError::invalidSource)));
    return;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  soup_message_set_request_body_from_bytes(message, "application/json", bytes);
  g_bytes_unref(bytes);

  struct Answer {
    unsigned status = 0;
    bool sameURL = false;
    std::string body;
  };
  auto answer = std::make_shared<Answer>();
  const std::string requested = UpdateTransfer::uriText(message);
  UpdateTransfer::Handlers handlers;
  // sameURL is false when the final message address differs from the request, so a redirected
  // answer never counts as success.
  handlers.response = [answer, requested](SoupMessage* m) {
    answer->status = soup_message_get_status(m);
    answer->sameURL = UpdateTransfer::uriText(m) == requested;
  };
  handlers.data = [answer](const char* data, std::size_t size) {
    // Throwing here ends the transfer with invalidResponse once the answer would pass 4095 bytes,
    // e.g. 4000 bytes held plus a 200-byte chunk.
    if (answer->body.size() + size > maximumAnswer) throw UpdateException(UpdateError::invalidResponse);
    answer->body.append(data, size);
  };
  handlers.complete = [this, alive, task, answer](std::exception_ptr error) {
    if (!alive.lock()) return;
    finished(error, answer->status, answer->sameURL, answer->body, task);
  };
  UpdateTransfer::start(session_, message, limits_, task, std::move(handlers), 4096);
}

void InstallationReporter::finished(std::exception_ptr error, unsigned httpStatus, bool sameURL,
                                    const std::string& body, const std::shared_ptr<UpdateCancellation>& task) {
  const bool cancelled = task->isCancelled();
  // An answer that arrives without error after cancellation, or after statistics were turned off,
  // leaves the status untouched. An error still goes to the else branch, but if the task was
  // cancelled it does not mark the status failed.
  if (!error && (cancelled || !PublicInstallation::reporting(defaults_))) {
    // An answer that arrives after statistics were turned off is discarded.
  } else {
    bool succeeded = false;
    if (!error && httpStatus == SOUP_STATUS_OK && sameURL && body.size() <= maximumAnswer) {
      auto parsed = json::tryParse(body);
      // Success needs HTTP 200, an answer that was not redirected and a JSON object whose ok
      // member is true; any other body, including one without ok, counts as failure.
      succeeded = parsed && parsed->is_object() && json::boolAt(*parsed, "ok") == true;
    }
    if (succeeded) {
      // If the success time cannot be stored the report will be due again, so the status says
      // failed instead of reported.
      try {
        defaults_.set(PublicInstallation::reportedKey, PublicInstallation::currentTime());
        status_ = statusReported;
      } catch (...) {
        status_ = statusFailed;
      }
    } else if (!cancelled) {
      status_ = statusFailed;
    }
  }
  if (task_ == task) task_.reset();
  notify();
}

void InstallationReporter::setReporting(bool on, const std::string& version, const std::string& build) {
  // The preference is written first because report reads it through shouldReport; when it is
  // turned off, a running transfer is cancelled and finished discards its late answer.
  defaults_.set(PublicInstallation::reportingKey, on);
  if (on) {
    status_ = statusWaiting;
    report(version, build);
  } else {
    if (task_) task_->cancel();
    status_ = statusOff;
    notify();
  }
}

void InstallationReporter::stop() {
  if (task_) task_->cancel();
  // With the session gone every later report returns at once; the destructor calls stop as well.
  if (session_) {
    g_object_unref(session_);
    session_ = nullptr;
  }
}

}  // namespace mrf
