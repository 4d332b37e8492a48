#pragma once
// A TCP port on 127.0.0.1 that resets every connection as soon as it is
// made, as a middlebox that drops a service does: the client's handshake
// meets a reset, not a refusal. Runs on the default main context.
#include <cstdint>

typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GObject GObject;

namespace mrf::test {

class ResettingListener {
 public:
  explicit ResettingListener(std::uint16_t port);
  ~ResettingListener();
  ResettingListener(const ResettingListener&) = delete;
  ResettingListener& operator=(const ResettingListener&) = delete;

  // Connections reset so far.
  unsigned resets() const { return resets_; }

 private:
  static int onIncoming(GSocketService*, GSocketConnection* connection, GObject*, void* self);
  GSocketService* service_ = nullptr;
  unsigned resets_ = 0;
};

}  // namespace mrf::test
