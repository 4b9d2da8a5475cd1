#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/test_support.h"

namespace pw {
namespace {

class FsTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(FsTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  auto target = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "first version, longer"));
  ASSERT_TRUE(write_file_atomic(target, "second", 0600));
  auto data = read_file(target);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "second");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFailsWithOsText) {
  auto st = write_file_atomic(dir_ / "missing" / "a.json", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, CreateNewNeverOverwrites) {
  auto target = dir_ / "seed";
  ASSERT_TRUE(create_new_file(target, "one", 0600));
  bool exists = false;
  EXPECT_FALSE(create_new_file(target, "two", 0600, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(*read_file(target), "one");
}

TEST_F(FsTest, OnlyNotFoundMeansNone) {
  auto missing = read_file_if_exists(dir_ / "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // A folder is not "not found": its read error is reported.
  auto folder = read_file_if_exists(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
  // Where the caller needs the file, not found is an error like any other.
  EXPECT_EQ(read_file(dir_ / "nope").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir_).error(), "Is a directory (os error 21)");
}

TEST_F(FsTest, AppendCreatesPrivateFileThenAppends) {
  auto log = dir_ / "a.log";
  ASSERT_TRUE(append_to_file(log, "one\n", 0600));
  ASSERT_TRUE(append_to_file(log, "two\n", 0644));
  EXPECT_EQ(*read_file(log), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode applies only when the file is made
  EXPECT_EQ(append_to_file(dir_ / "missing" / "a.log", "x", 0600).error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, TextFilesMustBeUtf8) {
  ASSERT_TRUE(write_file_atomic(dir_ / "t", "\xC3\x28"));
  EXPECT_EQ(read_text_file(dir_ / "t").error(), "stream did not contain valid UTF-8");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(ReadTextFileIfExists, NoneUtf8CheckedOrText) {
  char tmpl[] = "/tmp/pw-textif-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  EXPECT_FALSE(read_text_file_if_exists(dir / "none")->has_value());
  ASSERT_TRUE(write_file_atomic(dir / "bad", "\xC3\x28"));
  EXPECT_EQ(read_text_file_if_exists(dir / "bad").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(write_file_atomic(dir / "ok", "caf\xC3\xA9"));
  EXPECT_EQ(read_text_file_if_exists(dir / "ok")->value(), "caf\xC3\xA9");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pw
