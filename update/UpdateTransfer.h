#pragma once
// One HTTP exchange of the update code over libsoup: never follows a
// redirect, sends no cookies, uses no cache or stored credentials, bounds idle
// and total time, streams the body to a handler, and completes exactly once on
// the main context of the thread that started it.
#include "platform/Error.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gio/gio.h>

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

namespace mrf {

// Time limits of one exchange, in seconds: the longest silence between two
// events of the transfer, and the whole exchange.
struct TransferLimits {
  double idle = 20;
  double total = 180;
};

// Cancels an operation from any thread, also before its transfer exists.
class UpdateCancellation {
 public:
  UpdateCancellation();
  ~UpdateCancellation();
  UpdateCancellation(const UpdateCancellation&) = delete;
  UpdateCancellation& operator=(const UpdateCancellation&) = delete;

  void cancel();
  bool isCancelled() const;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
};

// A session for update traffic: no cookie jar, no cache, no stored
// credentials, 20 s I/O time-out. A new reference.
SoupSession* makeUpdateSession(unsigned ioTimeoutSeconds = 20);

// The session's own cancellation error (NSURLErrorDomain -999).
PortableError transferCancelledError();

class UpdateTransfer : public std::enable_shared_from_this<UpdateTransfer> {
 public:
  struct Handlers {
    // Called once the headers are in; throw to refuse the response.
    std::function<void(SoupMessage*)> response;
    // Called for each piece of the body; throw to stop the transfer.
    std::function<void(const char*, std::size_t)> data;
    // Called exactly once: null on success, else the error.
    std::function<void(std::exception_ptr)> complete;
  };

  // Sends `message` (the transfer takes over the reference) on `session`.
  static void start(SoupSession* session, SoupMessage* message, TransferLimits limits,
                    std::shared_ptr<UpdateCancellation> cancellation, Handlers handlers,
                    std::size_t chunkSize = 65536);

  // The text form of a message's current URI, for the "no redirect" check.
  static std::string uriText(SoupMessage* message);

  ~UpdateTransfer();

 private:
  UpdateTransfer() = default;
  static void onSent(GObject* source, GAsyncResult* result, gpointer data);
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);
  static void onCallerCancelled(GCancellable*, gpointer link);
  static gboolean onIdleTimeout(gpointer data);
  static gboolean onTotalTimeout(gpointer data);
  void readNext();
  void touch();
  void finish(std::exception_ptr error);
  std::exception_ptr errorFrom(GError* error);

  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  GInputStream* stream_ = nullptr;
  GMainContext* context_ = nullptr;
  std::shared_ptr<UpdateCancellation> cancellation_;
  GCancellable* cancellable_ = nullptr;
  gulong link_ = 0;
  Handlers handlers_;
  TransferLimits limits_;
  std::string buffer_;
  GSource* idleTimer_ = nullptr;
  GSource* totalTimer_ = nullptr;
  bool timedOut_ = false;
  gint64 announced_ = -1;
  gint64 received_ = 0;
  bool done_ = false;
  std::shared_ptr<UpdateTransfer> self_;  // keeps the transfer alive while it runs
};

// Runs `work` on the thread-default main context at its next iteration.
void postToContext(std::function<void()> work);
// Runs `work` on `context` (held by the caller) at its next iteration; safe from any thread.
void postToContext(GMainContext* context, std::function<void()> work);

}  // namespace mrf
