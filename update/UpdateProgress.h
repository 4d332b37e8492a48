#pragma once
// The staged progress of an update, with its fraction and user caption.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ByteCount.h"

namespace mrf {

struct UpdateProgress {
  enum class Stage : int { idle = 0, checking = 1, downloading = 2, verifying = 3, preparing = 4, ready = 5, current = 6, failed = 7 };

  Stage stage = Stage::idle;
  std::int64_t received = 0;
  std::int64_t total = 0;

  bool operator==(const UpdateProgress&) const = default;

  static std::optional<Stage> stageFromRaw(int raw);
  static int rawValue(Stage stage) { return static_cast<int>(stage); }

  // 0 for a total of 0 or less; else received / total within 0..1.
  double fraction() const;
  std::string caption() const;
};

}  // namespace mrf
