#include "app/version.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(effective_release_id(), "0.1.1-20260517.025420");
}

}  // namespace
}  // namespace pw::app
