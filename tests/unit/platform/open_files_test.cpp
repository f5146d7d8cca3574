/*
 * Raises the process's open-file limit and reads the kernel's own report to confirm that the
 * descriptor table grew with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/open_files.hpp"

namespace {

// The size of this process's descriptor table as the kernel reports it.
std::uint64_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

TEST(OpenFiles, RaisingTheLimitAlsoGrowsTheDescriptorTableForAPassAtOnce) {
  auto limit = kestrune::platform::raise_open_file_limit();
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->soft, limit->hard);
  // A soft limit of 1024 asks for 1024 slots here, one of 1048576 for only 4096.
  EXPECT_GE(descriptor_table_size(), std::min<std::uint64_t>(limit->soft, 4096));
}

}  // namespace
