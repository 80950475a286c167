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

// Walks are kept from one name to the next; what the engine itself removes or renames is seen
// at the next name (also a folder right in the root, whose removal walks nothing), and names
// deeper than what is kept still resolve.
TEST_F(OutputRoot, KeptWalksFollowTheEnginesOwnChanges) {
  auto make = [&](const std::string& name) {
    DiskFile f;
    if (!f.create(in(name).c_str(), nullptr)) return false;
    f.write("x", 1);
    return f.close();
  };
  // c goes and comes again: a name in it is in the new one.
  EXPECT_EQ(kiv::make_folder(in("c").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(make("c/1.txt"));
  EXPECT_TRUE(kiv::delete_file(in("c/1.txt").c_str(), nullptr));
  EXPECT_TRUE(kiv::remove_directory(in("c").c_str(), nullptr));
  EXPECT_EQ(kiv::make_folder(in("c").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(make("c/2.txt"));
  EXPECT_EQ(dir.read_file("dest/c/2.txt"), "x");
  // It goes again and a link to the outside takes its name: nothing goes through it.
  EXPECT_TRUE(kiv::delete_file(in("c/2.txt").c_str(), nullptr));
  EXPECT_TRUE(kiv::remove_directory(in("c").c_str(), nullptr));
  fs::create_symlink(dir.join("outside"), in("c"));
  EXPECT_FALSE(make("c/3.txt"));
  EXPECT_TRUE(target_untouched());
  // d moves to e and a new d is made: a name in d is in the new one.
  EXPECT_EQ(kiv::make_folder(in("d").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(make("d/4.txt"));
  EXPECT_TRUE(kiv::rename_file(in("d").c_str(), in("e").c_str()));
  EXPECT_FALSE(kiv::file_exists(in("d/4.txt").c_str(), nullptr));
  EXPECT_EQ(kiv::make_folder(in("d").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(make("d/5.txt"));
  EXPECT_TRUE(fs::exists(in("d/5.txt")));
  EXPECT_FALSE(fs::exists(in("e/5.txt")));
  // Seventy folders deep, beyond the kept walk, and back up again.
  std::string deep;
  for (int i = 0; i < 70; i++) {
    deep += 'f';
    deep += std::to_string(i);
    deep += '\\';
  }
  kiv::make_path((dir.join("dest") + "\\" + deep).c_str(), nullptr, false);
  for (char& c : deep)
    if (c == '\\') c = '/';
  ASSERT_TRUE(make(deep + "6.txt"));
  ASSERT_TRUE(make(deep + "7.txt"));
  ASSERT_TRUE(make("d/8.txt"));
  EXPECT_EQ(dir.read_file("dest/" + deep + "7.txt"), "x");
  EXPECT_EQ(dir.read_file("dest/d/8.txt"), "x");
}

}  // namespace
#endif
