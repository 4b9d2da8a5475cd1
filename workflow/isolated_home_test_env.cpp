// Gives the whole test run a private home, so the signing key the document files need is made in a
// temporary folder and never in the real user's configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "workflow/test_support.h"

namespace pw::workflow {
namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = support::new_private_dir("pw-workflow-home");
    ASSERT_FALSE(home_.empty());
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

[[maybe_unused]] ::testing::Environment* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
}  // namespace pw::workflow
