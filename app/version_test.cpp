#include "app/version.h"

#include <gtest/gtest.h>

#include <string>

#include "documents/live_session.h"

namespace pw::app {
namespace {

TEST(ReleaseId, BlankFallsBackToThePackageVersion) {
  struct Case {
    const char* release;
    const char* want;
  };
  const Case cases[] = {
      {"0.1.1-20260517.025420", "0.1.1-20260517.025420"},
      {"", "0.1.1"},
      {" \t\n", "0.1.1"},
      {"\u00a0\u3000\u2009", "0.1.1"},
      {" 0.1.1-x ", " 0.1.1-x "},
      {"\u200b", "\u200b"},  // zero-width space is not white space
      {" \xff ", " \xff "},    // not UTF-8, so not blank
  };
  for (const Case& c : cases) EXPECT_EQ(effective_release_id(c.release, "0.1.1"), c.want) << c.release;
}

// What start-up logs as "run_event.built" names the version this build was made from.
TEST(ReleaseId, BuiltReleaseIsThisBuildsVersion) {
  const std::string built = effective_release_id();
  EXPECT_EQ(built, kReleaseId);
  EXPECT_TRUE(built.starts_with(std::string(documents::app_version()) + "-")) << built;
  EXPECT_EQ(kPackageVersion, documents::app_version());
}

}  // namespace
}  // namespace pw::app
