/*
 * Checks formatByteCount against a table of decimal (1000-based) sizes, including counts that
 * round up into the next unit and negative counts.
 */
#include "platform/ByteCount.h"

#include <gtest/gtest.h>

namespace mrf {
namespace {

TEST(ByteCount, DecimalUnitsAndCountsThatRoundIntoTheNextUnit) {
  // 999'950'000 is 999.95 MB, which at one decimal would read 1000.0 MB, so it is expected as 1 GB
  // instead.
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},
      {999, "999 字节"},
      {1000, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {999'999, "1 MB"},
      {1'000'000, "1.0 MB"},
      {2'500'000, "2.5 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {999'990'000, "1 GB"},
      {999'999'999, "1 GB"},
      {1'000'000'000, "1.00 GB"},
      {1'250'000'000, "1.25 GB"},
      {-999'999, "-1 MB"},
      {-999'990'000, "-1 GB"},
      {-1500, "-2 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace mrf
