// The teacher service the program talks to, resolved once when quillbox starts and handed down from
// there: to the command bodies, to the lockdown's close at the exit and to the page's settings.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "service/teacher_client.h"

namespace pw::app {

// The service the build was made for (a build setting) with the standard time-out.
service::ServiceTarget built_service_target();

// Whether an origin is plain http on the loopback address with a port and nothing more: the only
// kind the automation test build accepts in place of the built one.
bool is_loopback_test_origin(std::string_view origin);

// The program's service: the built one, or the test origin when one is given (the automation test
// build reads it from PW_TEST_SERVICE_ORIGIN); an error for a test origin that is not loopback.
Result<service::ServiceTarget> resolve_service_target(std::optional<std::string_view> test_origin);

}  // namespace pw::app
