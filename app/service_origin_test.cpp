/*
 * Checks that the built origin is used when no test origin is given, and that a test origin
 * replaces it only when it is plain http on the loopback address with a port.
 */
#include "app/service_origin.h"

#include <gtest/gtest.h>

namespace pw::app {
namespace {

TEST(ServiceOrigin, WithoutATestOriginTheProgramTalksToTheBuiltService) {
  auto target = resolve_service_target(std::nullopt);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->origin, PW_EXPECTED_SERVICE_ORIGIN);
  // Both targets carry the ten-second standard time-out.
  EXPECT_EQ(target->timeout, std::chrono::seconds(10));
  EXPECT_EQ(built_service_target().origin, PW_EXPECTED_SERVICE_ORIGIN);
}

TEST(ServiceOrigin, ATestOriginIsTakenOnlyWhenItIsPlainHttpOnTheLoopbackAddress) {
  auto target = resolve_service_target("http://127.0.0.1:8787");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->origin, "http://127.0.0.1:8787");
  EXPECT_EQ(target->timeout, std::chrono::seconds(10));
  // Rejected: https, an empty port, a path after the port, another host, an @ after the port, and
  // an address that only begins with 127.0.0.1.
  for (std::string_view bad : {"https://127.0.0.1:8080", "http://127.0.0.1:", "http://127.0.0.1:80/x",
                               "http://example.com:80", "http://127.0.0.1:80@evil", "http://127.0.0.10:80"}) {
    EXPECT_FALSE(is_loopback_test_origin(bad)) << bad;
    EXPECT_EQ(resolve_service_target(bad).error(), "PW_TEST_SERVICE_ORIGIN must be http://127.0.0.1:PORT") << bad;
  }
}

}  // namespace
}  // namespace pw::app
