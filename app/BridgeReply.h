#pragma once
// The answer to one script message: a result value or an error text, given
// exactly once. Dropping a reply that was never answered answers its
// fallback, so the page never sees WebKit's automatic `undefined`.
#include "platform/Json.h"

#include <memory>
#include <string>
#include <variant>

namespace mrf {

inline constexpr const char* bridgeGenericError = "本地设置操作失败，请重试。";
inline constexpr const char* bridgeUnauthorized = "Unauthorized source";

struct BridgeError {
  std::string text;
  bool operator==(const BridgeError&) const = default;
};

// A result value or an error text.
using BridgeAnswer = std::variant<Json, BridgeError>;

class BridgeReply {
 public:
  // Where the answer goes (the platform's reply handle, or a test's recorder).
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void deliver(const BridgeAnswer& answer) = 0;
  };

  explicit BridgeReply(std::unique_ptr<Sink> sink, BridgeAnswer fallback = BridgeError{bridgeGenericError});
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void result(const Json& value) { answer(value); }
  void error(std::string text) { answer(BridgeError{std::move(text)}); }
  // Gives the answer once; later answers are ignored.
  void answer(const BridgeAnswer& answer);
  // What the reply answers when dropped unanswered.
  void setFallback(BridgeAnswer fallback) { fallback_ = std::move(fallback); }
  bool answered() const { return answered_; }

 private:
  std::unique_ptr<Sink> sink_;
  BridgeAnswer fallback_;
  bool answered_ = false;
};

}  // namespace mrf
