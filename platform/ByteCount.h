#pragma once
// Byte counts as the interface shows them.
#include <cstdint>
#include <string>

namespace mrf {

// Decimal units, "字节" below 1 KB: "532 字节", "12 KB", "3.4 MB", "1.25 GB".
std::string formatByteCount(std::int64_t bytes);

}  // namespace mrf
