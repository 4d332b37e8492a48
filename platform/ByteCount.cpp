#include "platform/ByteCount.h"

#include <cmath>
#include <cstdio>

namespace mrf {

std::string formatByteCount(std::int64_t bytes) {
  char buffer[64];
  double value = static_cast<double>(bytes);
  double magnitude = std::fabs(value);
  if (magnitude < 1000) {
    std::snprintf(buffer, sizeof buffer, "%lld 字节", static_cast<long long>(bytes));
  } else if (magnitude < 1e6) {
    std::snprintf(buffer, sizeof buffer, "%.0f KB", value / 1e3);
  } else if (magnitude < 1e9) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", value / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", value / 1e9);
  }
  return buffer;
}

}  // namespace mrf
