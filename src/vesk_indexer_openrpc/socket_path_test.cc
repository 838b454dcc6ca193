/*
 * Tests create_private_directories inside a fresh mkdtemp directory per test: missing levels get
 * mode 0700 while an existing parent keeps its mode, repeated and empty calls succeed, and a
 * regular file in the way yields file_exists.
 */
#include "vesk_indexer_openrpc/socket_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk {
namespace {

namespace fs = std::filesystem;

class PrivateDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-dirs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masks off the file-type bits so only permission and special bits are compared.
    return st.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(PrivateDirectoriesTest, CreatesMissingDirectoriesPrivateAndKeepsExistingOnes) {
  fs::path existing = root_ / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);  // whatever the umask
  fs::path deep = existing / "a" / "b" / "c";
  // An empty error_code converts to false, meaning success.
  EXPECT_FALSE(create_private_directories(deep));
  EXPECT_EQ(mode_of(existing), 0755u);
  for (const fs::path& made : {existing / "a", existing / "a" / "b", deep}) {
    SCOPED_TRACE(made.string());
    EXPECT_EQ(mode_of(made), 0700u);
  }
  // Again: everything exists, nothing changes.
  EXPECT_FALSE(create_private_directories(deep));
  EXPECT_FALSE(create_private_directories(fs::path()));
}

TEST_F(PrivateDirectoriesTest, AFileInTheWayIsAnError) {
  fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  // Fails on the file itself, and for a path below it once the recursion reaches the file as a
  // parent.
  EXPECT_EQ(create_private_directories(file), std::errc::file_exists);
  EXPECT_EQ(create_private_directories(file / "below"), std::errc::file_exists);
}

}  // namespace
}  // namespace vesk
