#include "app/private_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/test_support.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

// A folder the program makes at the top of its data but leaves out of the places would stay open to
// other accounts for ever.
TEST(PrivateData, EveryFolderTheProgramMakesInItsDataIsTightenedWithItsContents) {
  test::TempHome home;
  ASSERT_TRUE(ensure_app_dirs(home.app_dir()).ok());
  student_debug_log("test.line");  // makes the log's folder
  const fs::path engine = home.path() / "engine-storage";
  const auto places = program_data_places(home.paths(), {engine});

  std::set<fs::path> with_contents, alone;
  for (const PrivatePlace& place : places) (place.with_contents ? with_contents : alone).insert(place.path);
  EXPECT_TRUE(alone.count(home.app_dir()));  // the folder itself: it may be one of the user's own
  size_t made = 0;
  for (const auto& entry : fs::directory_iterator(home.app_dir())) {
    ++made;
    EXPECT_TRUE(with_contents.count(entry.path())) << entry.path();
  }
  EXPECT_EQ(made, 3u);  // the store's, the live sessions' and the log's
  EXPECT_TRUE(with_contents.count(home.key_folder()));
  EXPECT_TRUE(with_contents.count(engine));
}

}  // namespace
}  // namespace pw::app
