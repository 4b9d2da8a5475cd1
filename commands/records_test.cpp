#include <gtest/gtest.h>

#include "commands/events.h"
#include "commands/replies.h"

namespace pw::commands {
namespace {
TEST(Placeholder, Builds) { SUCCEED(); }
}  // namespace
}  // namespace pw::commands
