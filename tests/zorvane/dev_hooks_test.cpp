#include "zorvane/dev_hooks.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

// The build's local origin parses, and reads back as the value it was given.
TEST(DevHooks, TheLocalOriginParsesAsBuilt) {
  auto origin = dev_hooks::local_origin();
  ASSERT_TRUE(origin.ok()) << origin.error();
  EXPECT_EQ(origin->scheme + "://" + origin->host, dev_hooks::kLocalOrigin);
}

}  // namespace
}  // namespace zorvane
