// The output root of the POSIX backend: inside it no operation that creates, changes or
// removes a name follows a symbolic link, on the way or in the last component; outside it
// (and for reading) links are followed as the system does.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/disk_file.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace {

using kiv::DiskFile;
using kiv_test::TempFolder;
namespace fs = std::filesystem;

class OutputRoot : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.join("dest"));
    fs::create_directories(dir.join("outside"));
    dir.write_file("outside/target.txt", "precious");
    fs::create_symlink(dir.join("outside"), dir.join("dest/link"));
    fs::create_symlink(dir.join("outside/target.txt"), dir.join("dest/file.txt"));
    ASSERT_TRUE(kiv::set_output_root(dir.join("dest").c_str(), nullptr));
  }
  void TearDown() override { kiv::clear_output_root(); }

  std::string in(const std::string& relative) const { return dir.join("dest/" + relative); }
  bool target_untouched() const {
    struct stat st;
    return dir.read_file("outside/target.txt") == "precious" &&
           stat(dir.join("outside/target.txt").c_str(), &st) == 0 && (st.st_mode & 0200) &&
           fs::directory_iterator(dir.join("outside"))->path().filename() == "target.txt" &&
           std::distance(fs::directory_iterator(dir.join("outside")), fs::directory_iterator()) == 1;
  }

  TempFolder dir;
};

TEST_F(OutputRoot, NothingIsMadeOrChangedThroughALink) {
  DiskFile f;
  EXPECT_FALSE(f.create(in("link/new.txt").c_str(), nullptr));
  EXPECT_NE(kiv::make_folder(in("link/sub").c_str(), nullptr, 0), 0);
  kiv::make_path((dir.join("dest") + "\\link\\a\\b").c_str(), nullptr, false);
  EXPECT_FALSE(kiv::set_attributes(in("file.txt").c_str(), nullptr, kiv::kAttrReadOnly));
  EXPECT_FALSE(kiv::set_attributes(in("link/target.txt").c_str(), nullptr, kiv::kAttrReadOnly));
  EXPECT_FALSE(kiv::delete_file(in("link/target.txt").c_str(), nullptr));
  EXPECT_FALSE(kiv::file_exists(in("link/target.txt").c_str(), nullptr));
  EXPECT_TRUE(target_untouched());
}

TEST_F(OutputRoot, LinksAreEntriesOfTheirOwn) {
  // Seen as existing non-folders, so that the overwrite policy decides about them.
  EXPECT_EQ(kiv::get_attributes(in("link").c_str(), nullptr), kiv::kAttrArchive);
  EXPECT_TRUE(kiv::file_exists(in("file.txt").c_str(), nullptr));
  // Replaced on creation, not written through.
  DiskFile f;
  ASSERT_TRUE(f.create(in("file.txt").c_str(), nullptr));
  f.write("new", 3);
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(fs::is_symlink(in("file.txt")));
  EXPECT_EQ(dir.read_file("dest/file.txt"), "new");
  // Deleting one removes the link only.
  EXPECT_TRUE(kiv::delete_file(in("link").c_str(), nullptr));
  EXPECT_TRUE(target_untouched());
}

TEST_F(OutputRoot, PlainNamesWorkAndOutsideTheRootLinksAreFollowed) {
  // The engine makes folders at backslashes.
  kiv::make_path((dir.join("dest") + "\\a\\b\\c.txt").c_str(), nullptr, true);
  DiskFile f;
  ASSERT_TRUE(f.create((dir.join("dest") + "\\a\\b\\c.txt").c_str(), nullptr));
  f.write("c", 1);
  EXPECT_TRUE(f.close());
  EXPECT_EQ(dir.read_file("dest/a/b/c.txt"), "c");
  // A relative name with ".." that comes back into the root is inside it.
  EXPECT_FALSE(kiv::file_exists((in("a") + "/../link/target.txt").c_str(), nullptr));
  // Reading follows links wherever they are.
  DiskFile r;
  EXPECT_TRUE(r.open(in("link/target.txt").c_str(), nullptr, false, false));
  // Outside the root the system's rules hold.
  fs::create_symlink(dir.join("outside"), dir.join("elsewhere"));
  EXPECT_TRUE(kiv::file_exists(dir.join("elsewhere/target.txt").c_str(), nullptr));
}

}  // namespace
#endif
