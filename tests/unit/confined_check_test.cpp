// Links inside the output root on Windows: the decisions of the Win32 backend, made over a
// probe that reports junctions and symbolic links (Wine cannot make them). A link on the way
// makes a name unusable; a link where a file goes is replaced, never written through; other
// reparse points are files and folders like any other.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file_backend.h"

namespace kiv {
namespace {

// Names compare without case, as on the file system.
std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

struct FakeProbe final : EntryProbe {
  std::map<std::u16string, EntryKind> kinds;  // keys in upper case
  std::vector<std::u16string> asked;
  EntryKind entry_kind(const char16_t* path) override {
    asked.push_back(path);
    auto it = kinds.find(upper(path));
    return it == kinds.end() ? EntryKind::kMissing : it->second;
  }
};

TEST(ConfinedCheck, LinksInTheDestinationAreNeverFollowed) {
  FakeProbe probe;
  for (auto [name, kind] : std::map<std::u16string, EntryKind>{
           {u"C:\\dest\\sub", EntryKind::kFolder},
           {u"C:\\dest\\sub\\file.txt", EntryKind::kFile},
           {u"C:\\dest\\link.txt", EntryKind::kLink},
           {u"C:\\dest\\junction", EntryKind::kLink},
           {u"C:\\dest\\sub\\deeper", EntryKind::kLink},
       })
    probe.kinds[upper(name)] = kind;
  using V = ConfinedVerdict;
  struct Case {
    const char16_t* path;
    V create;
    V change;
  } cases[] = {
      {u"C:\\dest\\new.txt", V::kProceed, V::kProceed},
      {u"C:\\dest\\sub\\file.txt", V::kProceed, V::kProceed},
      {u"C:\\dest\\sub\\new\\x.txt", V::kProceed, V::kProceed},  // folders still to be made
      {u"C:\\dest\\link.txt", V::kReplaceLink, V::kRefuse},
      {u"c:\\DEST\\link.txt", V::kReplaceLink, V::kRefuse},      // case as the system ignores it
      {u"C:\\dest\\junction\\x.txt", V::kRefuse, V::kRefuse},
      {u"C:\\dest\\junction", V::kReplaceLink, V::kRefuse},
      {u"C:\\dest\\sub\\deeper\\x.txt", V::kRefuse, V::kRefuse},
      {u"C:\\dest\\sub\\deeper\\a\\b.txt", V::kRefuse, V::kRefuse},
      {u"C:\\dest", V::kProceed, V::kProceed},                    // the root, which the user chose
      {u"C:\\other\\link.txt", V::kProceed, V::kProceed},         // outside the root
      {u"C:\\destination\\link.txt", V::kProceed, V::kProceed},  // only a longer name
  };
  for (const char16_t* root : {u"C:\\dest", u"C:\\dest\\"}) {
    for (const Case& c : cases) {
      std::u16string p = c.path;
      SCOPED_TRACE(std::string(p.begin(), p.end()));
      EXPECT_EQ(check_confined(root, c.path, ConfinedUse::kCreate, probe), c.create);
      EXPECT_EQ(check_confined(root, c.path, ConfinedUse::kChange, probe), c.change);
    }
  }
  // Only what lies below the root is probed, from the root down, and nothing past a link.
  probe.asked.clear();
  check_confined(u"C:\\dest", u"C:\\dest\\sub\\deeper\\a\\b.txt", ConfinedUse::kCreate, probe);
  EXPECT_EQ(probe.asked,
            (std::vector<std::u16string>{u"C:\\dest\\sub", u"C:\\dest\\sub\\deeper"}));
}

TEST(ConfinedCheck, OnlyJunctionsAndSymbolicLinksRedirect) {
  constexpr uint32_t kDirectory = 0x10, kReparse = 0x400, kArchive = 0x20;
  struct Case {
    uint32_t attributes;
    uint32_t tag;
    EntryKind kind;
  } cases[] = {
      {kArchive, 0, EntryKind::kFile},
      {kDirectory, 0, EntryKind::kFolder},
      {kDirectory | kReparse, kReparseTagMountPoint, EntryKind::kLink},
      {kDirectory | kReparse, kReparseTagSymlink, EntryKind::kLink},
      {kArchive | kReparse, kReparseTagSymlink, EntryKind::kLink},
      {kArchive | kReparse, 0x9000001A, EntryKind::kFile},       // a cloud file's placeholder
      {kArchive | kReparse, 0x80000013, EntryKind::kFile},       // a deduplicated file
      {kArchive, kReparseTagSymlink, EntryKind::kFile},          // a tag without the attribute
  };
  for (const Case& c : cases)
    EXPECT_EQ(entry_kind_of(c.attributes, c.tag), c.kind) << std::hex << c.attributes << " " << c.tag;
}

}  // namespace
}  // namespace kiv
