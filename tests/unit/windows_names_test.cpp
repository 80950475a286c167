// The Windows name rules for names from an archive: each row is a name as it reaches the
// output (already made relative) and the name Windows can hold without reading it as a
// device, a stream, a wildcard or a shorter name.
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.h"
#include "platform/paths.h"

namespace {

struct Row {
  const char* name;
  const char* safe;  // the same when the name is fine as it is
};

const Row kRows[] = {
    // Legal names stay as they are.
    {"readme.txt", "readme.txt"},
    {"dir\\sub\\file", "dir\\sub\\file"},
    {".hidden", ".hidden"},
    {"a.b.c", "a.b.c"},
    {"console.txt", "console.txt"},  // only the whole base is a device
    {"COM10", "COM10"},
    {"LPT", "LPT"},
    {"nul_x", "nul_x"},
    {"x\\.\\y", "x\\.\\y"},  // "." and ".." mean the same on every system
    {"CLOCK$", "CLOCK$"},
    // Device names in any component, any case, with any extension.
    {"CON", "_CON"},
    {"nul.txt", "_nul.txt"},
    {"COM1", "_COM1"},
    {"com0.x", "_com0.x"},
    {"LPT9.log", "_LPT9.log"},
    {"lpt\xb9", "_lpt\xb9"},
    {"CONIN$", "_CONIN$"},
    {"conout$.txt", "_conout$.txt"},
    {"Aux.tar.gz", "_Aux.tar.gz"},
    {"AUX .txt", "_AUX .txt"},
    {"prn\\x", "_prn\\x"},
    {"dir\\Nul\\x.txt", "dir\\_Nul\\x.txt"},
    // Trailing dots and blanks, which Windows drops.
    {"AUX ", "AUX_"},
    {"nul.", "nul_"},
    {"a.", "a_"},
    {"a ", "a_"},
    {"a. .", "a___"},
    {".. ", "___"},
    {"...", "___"},
    {"dir.\\x", "dir_\\x"},
    // Streams, wildcards and the other reserved characters; control characters.
    {"file.txt:evil", "file.txt_evil"},
    {"x:$DATA", "x_$DATA"},
    {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
    {"tab\there\x01", "tab_here_"},
};

TEST(WindowsNames, TableOfNames) {
  for (const Row& r : kRows) {
    char narrow[kiv::kPathSize];
    kiv::copy_bounded(narrow, r.name, sizeof narrow);
    bool changed = kiv::make_windows_safe(narrow);
    EXPECT_EQ(std::string(narrow), r.safe) << r.name;
    EXPECT_EQ(changed, std::string(r.name) != r.safe) << r.name;

    char16_t wide[kiv::kPathSize];
    kiv::ansi_to_wide(r.name, wide, kiv::kPathSize);
    EXPECT_EQ(kiv::make_windows_safe(wide), changed) << r.name;
    char back[kiv::kPathSize];
    kiv::wide_to_ansi(wide, back, sizeof back);
    EXPECT_EQ(std::string(back), r.safe) << r.name << " (UTF-16)";
  }
}

TEST(WindowsNames, DeviceNameAtTheEndOfAFullBufferIsStillChanged) {
  std::string name(kiv::kPathSize - 5, 'x');
  name += "\\CON";  // 1023 characters: no room for one more
  char narrow[kiv::kPathSize];
  kiv::copy_bounded(narrow, name.c_str(), sizeof narrow);
  EXPECT_TRUE(kiv::make_windows_safe(narrow));
  EXPECT_EQ(std::string(narrow).substr(name.size() - 4), "\\_ON");
}

TEST(WindowsNames, DoubleByteNamesKeepTheirTrailBytes) {
  kiv::LeadByteTable saved = kiv::lead_byte_table();
  kiv::lead_byte_table().multi_byte = true;
  kiv::lead_byte_table().lead[0x81] = true;
  char name[] = "\x81|\x81?x?";  // '|' and '?' as trail bytes are part of a character
  EXPECT_TRUE(kiv::make_windows_safe(name));
  EXPECT_EQ(std::string(name), "\x81|\x81?x_");
  kiv::lead_byte_table() = saved;
}

TEST(WindowsNames, NamesOfTheDestinationItself) {
  for (const char* n : {"", ".", "a\\..", ".\\.", "a\\b\\..\\.."})
    EXPECT_TRUE(kiv::names_destination(n)) << n;
  for (const char* n : {"a", "..a", "a\\..\\b", ". ", "..."})
    EXPECT_FALSE(kiv::names_destination(n)) << n;
  EXPECT_TRUE(kiv::names_destination(u"x\\.."));
}

}  // namespace
