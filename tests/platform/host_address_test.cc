#include "platform/host_address.h"

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

// Only names that resolve without a network: dotted forms and localhost.
TEST(HostAddress, ResolvesLocally) {
  EXPECT_EQ(resolve_host_address("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(resolve_host_address("0.0.0.0"), "0.0.0.0");
  EXPECT_EQ(resolve_host_address("localhost"), "127.0.0.1");
  EXPECT_EQ(resolve_host_address(""), "");
  EXPECT_EQ(resolve_host_address("no such host.invalid"), "");
}

}  // namespace
}  // namespace quill::platform
