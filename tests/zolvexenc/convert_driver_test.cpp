// The conversion driver's rules: how the output buffer grows between
// attempts (always making progress, never past the writer's 32-bit count)
// and how output names lose their suffix.
#include <gtest/gtest.h>

#include <string>

#include "convertDriver.h"
#include "zolvexDrivers.h"
#include "zolvexEnc.h"

namespace {

TEST(ConvertDriver, OutputBufferGrowsOnlyWhenThatHelps) {
  struct Case {
    const char* what;
    int64_t capacity;
    uint64_t result;
    int64_t next;
  };
  const Case cases[] = {
      {"needs more: twice the count", 1000000, ZolvexMakeResult(1, 1500000), 3000000},
      {"needs one byte more", 1000000, ZolvexMakeResult(1, 1000001), 2000002},
      {"count not above the capacity: no progress possible", 1000000, ZolvexMakeResult(1, 1000000), 0},
      {"count below the capacity", 1000000, ZolvexMakeResult(1, 10), 0},
      {"count that reads negative", 1000000, ZolvexMakeResult(1, 0x90000000u), 0},
      {"twice the count capped at 2^31 - 1", 1000000, ZolvexMakeResult(1, 0x50000000u), 0x7FFFFFFF},
      {"already at the cap", 0x7FFFFFFF, ZolvexMakeResult(1, 0x7FFFFFFF), 0},
      {"writer error", 1000000, ZolvexMakeResult(2, 5000000), 0},
      {"encoder failure", 1000000, ZolvexMakeResult(5, 5000000), 0},
      {"decoding error", 1000000, kDriverDecodeError, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(next_output_capacity(c.capacity, c.result), c.next) << c.what;
}

TEST(ConvertDriver, RemoveSuffix) {
  const std::pair<std::string, std::string> cases[] = {
      {"x.png", "x"},       {"x.tar.png", "x.tar"}, {"noext", "noext"},       {".hidden", ""},
      {"dir\\a.jpg", "dir\\a"}, {"a.b\\c", "a.b\\c"}, {"trailing.", "trailing"},
  };
  for (const auto& c : cases) {
    std::string name = c.first;
    EXPECT_EQ(std::string(remove_suffix(&name[0])), c.second) << c.first;
  }
}

}  // namespace
