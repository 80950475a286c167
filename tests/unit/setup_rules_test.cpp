// The text rules of setup launch and shortcuts: program name and parameters, the module's
// switches passed on, pauses, registry names, the Delete stop at a root, and the names of a
// shortcut's target, arguments and link file.
#include "app/setup_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shortcut_plan.h"
#include "platform/paths.h"
#include "support/temp_folder.h"

namespace kiv {
namespace {

// An append without a leading space gets one added, an empty one leaves the line as it is, and a
// line of kProgramLineLimit characters or more refuses any append.
TEST(SetupRules, SwitchTailIsPassedOn) {
  struct Case {
    const char* line;
    const char* tail;
    const char* result;
  };
  const Case cases[] = {
      {"setup.exe", " /s", "setup.exe /s"},
      {"setup.exe", "/s", "setup.exe /s"},
      {"setup.exe -q", "", "setup.exe -q"},
  };
  for (const Case& c : cases) {
    char line[kScriptValueSize];
    std::strcpy(line, c.line);
    EXPECT_TRUE(append_switch_tail(line, sizeof line, c.tail));
    EXPECT_STREQ(line, c.result);
  }
  char line[kScriptValueSize];
  // A line exactly kProgramLineLimit long is one character over, so the call returns false.
  std::string limit(kProgramLineLimit, 'x');
  std::strcpy(line, limit.c_str());
  EXPECT_FALSE(append_switch_tail(line, sizeof line, " /s"));
  // Cutting it to kProgramLineLimit - 1 lets even a 1023-character append through: 1022 + 1
  // inserted space + 1023 characters of the append, so the limit applies to the line and not to
  // what is appended.
  line[kProgramLineLimit - 1] = 0;
  EXPECT_TRUE(append_switch_tail(line, sizeof line, std::string(1023, 't').c_str()));
  EXPECT_EQ(std::strlen(line), kProgramLineLimit - 1 + 1 + 1023);
}

// An unquoted program ends at its first space or slash, and one separating space is dropped. A
// quoted program ends at its closing quote, and the text after it is kept whole, leading space
// included. Parameters are null only when no separator or closing quote follows. retry_program
// keeps the opening quote but never the closing one.
TEST(SetupRules, ProgramAndParameters) {
  struct Case {
    const char* line;
    const char* program;
    const char* parameters;  // null: none
    const char* retry;
  };
  const Case cases[] = {
      {"setup.exe /s", "setup.exe", "/s", "setup.exe"},
      {"\"C:\\My Tools\\inst.exe\" -q", "C:\\My Tools\\inst.exe", " -q", "\"C:\\My Tools\\inst.exe"},
      {"\"C:\\My Tools\\inst.exe\"", "C:\\My Tools\\inst.exe", "", "\"C:\\My Tools\\inst.exe"},
      {"setup.exe/s /x", "setup.exe", "/s /x", "setup.exe"},
      {"readme.txt", "readme.txt", nullptr, "readme.txt"},
      {"\"C:\\a b\\x.exe", "C:\\a b\\x.exe", nullptr, "\"C:\\a b\\x.exe"},
      {"\"C:/x y/a.exe\"/s", "C:/x y/a.exe", "/s", "\"C:/x y/a.exe"},
      {"/x", "/x", nullptr, "/x"},
  };
  for (const Case& c : cases) {
    char line[kScriptValueSize];
    std::strcpy(line, c.line);
    ProgramLine pl;
    split_program_line(line, &pl);
    EXPECT_STREQ(pl.program, c.program) << c.line;
    if (c.parameters)
      EXPECT_STREQ(pl.parameters, c.parameters) << c.line;
    else
      EXPECT_EQ(pl.parameters, nullptr) << c.line;
    EXPECT_STREQ(pl.retry_program, c.retry) << c.line;
  }
}

TEST(SetupRules, VerbAndPauses) {
  // The extension test ignores case and looks only at the last extension.
  EXPECT_TRUE(is_inf_file("driver.inf"));
  EXPECT_TRUE(is_inf_file("C:\\x\\DRIVER.INF"));
  EXPECT_FALSE(is_inf_file("driver.inf.exe"));
  struct Case {
    const char* program;
    bool temp_mode, presetup;
    uint32_t ms;
  };
  // setup.exe in any case gets no pause, even in presetup. Other presetup programs get 200 ms in
  // either mode. readme.txt gets 7000 ms in temp mode and 1000 ms otherwise.
  const Case cases[] = {
      {"setup.exe", true, false, 0},   {"SETUP.EXE", false, true, 0},
      {"readme.txt", true, false, 7000}, {"readme.txt", false, false, 1000},
      {"prep", true, true, 200},       {"prep.cmd", false, true, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pause_after_program(c.program, c.temp_mode, c.presetup), c.ms) << c.program;
}

TEST(SetupRules, RegistryValueName) {
  char name[1024];
  // Each colon, backslash and slash becomes a percent sign, one for one, so "C:\" gives two.
  registry_value_name("C:\\Program Files\\Tool", name, sizeof name);
  EXPECT_STREQ(name, "C%%Program Files%Tool");
  registry_value_name("\\\\srv/share", name, sizeof name);
  EXPECT_STREQ(name, "%%srv%share");
  // A size of 4 keeps three characters and the terminator.
  registry_value_name("C:\\long", name, 4);
  EXPECT_STREQ(name, "C%%");
}

// Only a drive root or a share root stops a delete, with or without a trailing backslash, and only
// when the mask holds * or ?. A plain name such as "old" may still be deleted there.
TEST(SetupRules, DeleteStopsAtARootOnlyForWildcards) {
  struct Case {
    const char* folder;
    const char* mask;
    bool stops;
  };
  const Case cases[] = {
      {"C:\\", "*.*", true},          {"C:\\", "old", false},
      {"C:\\", "ol?", true},          {"C:\\dest", "*", false},
      {"C:\\ab", "*", false},         {"\\\\srv\\share", "*", true},
      {"\\\\srv\\share\\x", "*", false}, {"\\\\srv\\share\\", "*.tmp", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(delete_stops_at_folder(c.folder, c.mask), c.stops) << c.folder << " " << c.mask;
}

TEST(ShortcutPlan, Places) {
  // Only the first letter counts, in either case. An unknown or empty place falls back to the
  // desktop.
  EXPECT_EQ(shortcut_place("D"), kPlaceDesktop);
  EXPECT_EQ(shortcut_place("programs"), kPlacePrograms);
  EXPECT_EQ(shortcut_place("S"), kPlaceStartMenu);
  EXPECT_EQ(shortcut_place("t"), kPlaceStartup);
  EXPECT_EQ(shortcut_place("X"), kPlaceDesktop);
  EXPECT_EQ(shortcut_place(""), kPlaceDesktop);
}

class ShortcutNames : public ::testing::Test {
 protected:
  // Relative targets are resolved against the current folder, so the test moves into a temporary
  // folder holding the two programs the cases name. TearDown moves back to the folder saved here.
  void SetUp() override {
    ASSERT_TRUE(get_current_folder(saved_, sizeof saved_));
    folder_.write_file("app.exe", "x");
    folder_.write_file("bin/tool.exe", "x");
    ASSERT_TRUE(set_current_folder(folder_.path().c_str()));
  }
  void TearDown() override { set_current_folder(saved_); }

  // The expected target is made absolute the same way the plan's is, so the comparison does not
  // depend on where the temporary folder lies.
  std::string full(const char* name) {
    char out[kPathSize];
    full_path(name, out);
    return out;
  }

  kiv_test::TempFolder folder_;
  char saved_[kPathSize];
};

TEST_F(ShortcutNames, TargetsArgumentsAndLinkNames) {
  struct Case {
    const char* target_text;
    const char* subfolder;
    const char* name;
    const char* target;
    const char* arguments;
    const char* link;
  };
  // The program part is split off only when it exists: "missing.exe -x" stays whole as the target.
  // Without a name, the link takes the last name part of the whole text, so "app.exe /s" gives
  // "s.lnk". ".lnk" is not added again to a name that already ends in it, in any case. A trailing
  // backslash on the subfolder is not doubled.
  const Case cases[] = {
      {"app.exe", "", "", "app.exe", "", "SF\\app.exe.lnk"},
      {"bin\\tool.exe", "My Tools", "Tool", "bin\\tool.exe", "", "SF\\My Tools\\Tool.lnk"},
      {"app.exe -debug", "", "App", "app.exe", "-debug", "SF\\App.lnk"},
      {"app.exe    -a b", "", "App", "app.exe", "-a b", "SF\\App.lnk"},
      {"app.exe /s", "", "", "app.exe", "/s", "SF\\s.lnk"},  // the name part of the text as written
      {"app.exe/s", "", "", "app.exe", "/s", "SF\\s.lnk"},
      {"\"app.exe\" -x", "", "X.LNK", "app.exe", " -x", "SF\\X.LNK"},
      {"\"bin\\tool.exe", "A\\B\\", "t", "bin\\tool.exe", "", "SF\\A\\B\\t.lnk"},
      {"missing.exe -x", "", "m", "missing.exe -x", "", "SF\\m.lnk"},
  };
  for (const Case& c : cases) {
    // Slot 0 is the place, 1 the target text, 2 the subfolder and 4 the link name.
    const char* params[6] = {"D", c.target_text, c.subfolder, "", c.name, ""};
    ShortcutPlan plan;
    ASSERT_TRUE(plan_shortcut(params, "SF", &plan)) << c.target_text;
    EXPECT_EQ(std::string(plan.target), full(c.target)) << c.target_text;
    EXPECT_STREQ(plan.arguments, c.arguments) << c.target_text;
    EXPECT_STREQ(plan.link_path, c.link) << c.target_text;
  }
}

TEST_F(ShortcutNames, EmptyTargetNoShellFolderAndLongNames) {
  // An empty target stands for the current folder, and the shell folder keeps its trailing
  // backslash.
  const char* params[6] = {"D", "", "", "", "Here", ""};
  ShortcutPlan plan;
  ASSERT_TRUE(plan_shortcut(params, "SF\\", &plan));
  char current[kPathSize];
  ASSERT_TRUE(get_current_folder(current, sizeof current));
  EXPECT_STREQ(plan.target, current);
  EXPECT_STREQ(plan.link_folder, "SF\\");

  const char* app[6] = {"D", "app.exe", "", "", "", ""};
  // Without a shell folder no plan is made.
  EXPECT_FALSE(plan_shortcut(app, "", &plan));

  // A 1020-character subfolder pushes the link path past kPathSize, and planning fails.
  std::string deep(1020, 'd');
  const char* too_long[6] = {"D", "app.exe", deep.c_str(), "", "", ""};
  EXPECT_FALSE(plan_shortcut(too_long, "SF", &plan));
}

// Where a program named without a folder may be looked for: never beside the installer,
// unless the user extracts there.
TEST(SetupRules, BareProgramNamesAndTheFoldersSearchedForThem) {
  // A space still leaves a name bare. Any separator, drive prefix, relative dot or URL makes it a
  // named path, and the empty string is not bare.
  for (const char* bare : {"postsetup.exe", "notepad", "readme.txt", "a b.exe"})
    EXPECT_TRUE(is_bare_program_name(bare)) << bare;
  for (const char* named : {"", "sub\\setup.exe", "./setup.exe", "C:setup.exe", "C:\\x\\setup.exe",
                            "\\\\server\\share\\setup.exe", "http://example.org/"})
    EXPECT_FALSE(is_bare_program_name(named)) << named;

  // An absolute folder is searched unless it is the installer's own folder, compared without
  // regard to case or a trailing backslash. The own folder is allowed again when it is also the
  // destination. Relative, drive-relative, "." and empty folders are never searched.
  struct Case {
    const char* folder;
    const char* own;
    const char* destination;
    bool allowed;
  } cases[] = {
      {"C:\\Program Files\\Tool", "C:\\Users\\u\\Downloads", "C:\\Program Files\\Tool", true},
      {"C:\\Windows\\system32", "C:\\Users\\u\\Downloads", "C:\\Program Files\\Tool", true},
      {"C:\\Users\\u\\Downloads", "C:\\Users\\u\\Downloads", "C:\\Program Files\\Tool", false},
      {"c:\\users\\U\\downloads\\", "C:\\Users\\u\\Downloads", "C:\\Tool", false},
      {"C:\\Users\\u\\Downloads", "C:\\Users\\u\\Downloads", "c:\\users\\u\\downloads\\", true},
      {"\\\\server\\share\\bin", "C:\\Users\\u\\Downloads", "C:\\Tool", true},
      {".", "C:\\Users\\u\\Downloads", "C:\\Tool", false},
      {"bin", "C:\\Users\\u\\Downloads", "C:\\Tool", false},
      {"C:bin", "C:\\Users\\u\\Downloads", "C:\\Tool", false},
      {"", "C:\\Users\\u\\Downloads", "C:\\Tool", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program_folder_allowed(c.folder, c.own, c.destination), c.allowed) << c.folder;
}

}  // namespace
}  // namespace kiv
