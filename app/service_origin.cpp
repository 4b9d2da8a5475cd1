/*
 * Resolves the teacher service the program talks to. That is either the origin fixed by the build
 * or a test origin that passes the loopback check, and both get the standard time-out.
 */
#include "app/service_origin.h"

#include <string>

#ifndef PW_SERVICE_ORIGIN
#error "PW_SERVICE_ORIGIN must be defined by the build"
#endif

namespace pw::app {

service::ServiceTarget built_service_target() {
  return service::ServiceTarget{PW_SERVICE_ORIGIN, service::kServiceTimeout};
}

bool is_loopback_test_origin(std::string_view origin) {
  constexpr std::string_view loopback = "http://127.0.0.1:";
  if (!origin.starts_with(loopback) || origin.size() == loopback.size()) return false;
  for (char c : origin.substr(loopback.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<service::ServiceTarget> resolve_service_target(std::optional<std::string_view> test_origin) {
  if (!test_origin) return built_service_target();
  if (!is_loopback_test_origin(*test_origin)) return error("PW_TEST_SERVICE_ORIGIN must be http://127.0.0.1:PORT");
  return service::ServiceTarget{std::string(*test_origin), service::kServiceTimeout};
}

}  // namespace pw::app
