/*
 * Formats a signed byte count in decimal units. It uses the largest unit the magnitude reaches,
 * and if rounding pushes the figure to 1000 of that unit, it moves up to the next one.
 */
#include "platform/ByteCount.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace mrf {

std::string formatByteCount(std::int64_t bytes) {
  char buffer[64];
  const double value = static_cast<double>(bytes);
  const double magnitude = std::fabs(value);
  if (magnitude < 1000) {
    std::snprintf(buffer, sizeof buffer, "%lld 字节", static_cast<long long>(bytes));
    return buffer;
  }
  struct Unit {
    double size;
    int decimals;
    const char* name;
  };
  static constexpr Unit units[] = {{1e3, 0, "KB"}, {1e6, 1, "MB"}, {1e9, 2, "GB"}};
  std::size_t i = 0;
  while (i + 1 < std::size(units) && magnitude >= units[i + 1].size) ++i;
  std::snprintf(buffer, sizeof buffer, "%.*f %s", units[i].decimals, value / units[i].size, units[i].name);
  // A count that rounds to 1000 of a unit is one of the next: 999,999 bytes is "1 MB".
  if (i + 1 < std::size(units) && std::fabs(std::strtod(buffer, nullptr)) >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%s1 %s", value < 0 ? "-" : "", units[i + 1].name);
  }
  return buffer;
}

}  // namespace mrf
