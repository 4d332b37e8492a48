/*
 * Delivers one answer to the sink at most once, and the destructor sends the fallback when nothing
 * was answered before.
 */
#include "app/BridgeReply.h"

namespace mrf {

BridgeReply::BridgeReply(std::unique_ptr<Sink> sink, BridgeAnswer fallback)
    : sink_(std::move(sink)), fallback_(std::move(fallback)) {}

BridgeReply::~BridgeReply() {
  if (!answered_) answer(fallback_);
}

void BridgeReply::answer(const BridgeAnswer& value) {
  if (answered_) return;
  answered_ = true;
  if (sink_) sink_->deliver(value);
}

}  // namespace mrf
