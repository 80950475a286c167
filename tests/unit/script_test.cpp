// The module's script: line reading, parameter splitting, text blocks, and every command in
// its phases, against a host that records what the script asked of the system.
#include "app/script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/system.h"

namespace kiv {
namespace {

// Test double for ScriptHost: each request the script makes is appended to events as a
// "kind:detail" string, so a test can compare the whole sequence at once. The answers it gives
// back come from the public fields below, and a test sets them before running a script.
class RecordingHost : public ScriptHost {
 public:
  std::vector<std::string> events;
  std::string program_files = "C:\\Program Files";
  std::string remembered;  // what restore_destination puts in place, when not empty
  // Returned by ask_yes_no. Setting it to false plays a user who declines the TempMode question,
  // which leads to temp_declined and kCancelled.
  bool answer_yes = true;
  // Post-incremented on each call, so the first folder handed out is "T:\KivSFX0" and the next is
  // "T:\KivSFX1".
  int temp_folders = 0;

  void expand_environment(const char* src, char* dst, size_t capacity) override {
    // The qualified name is needed here: an unqualified call would find this member and recurse.
    // The real expansion runs, so tests see the actual environment.
    kiv::expand_environment(src, dst, capacity);
  }
  void program_files_folder(char* out, size_t capacity) override {
    copy(out, capacity, program_files);
  }
  void set_title(const char* text) override { events.push_back(std::string("title:") + text); }
  // Records the path it was given, then overwrites it in place with remembered. The 1024 matches
  // the size of Script::script_path. An empty remembered leaves the path as it was.
  void restore_destination(char* path) override {
    events.push_back(std::string("restore:") + path);
    if (!remembered.empty()) copy(path, 1024, remembered);
  }
  void show_destination(const char* path, const char* script_path) override {
    events.push_back(std::string("destination:") + path + "|" + script_path);
  }
  void set_destination_text(const char* text) override {
    events.push_back(std::string("field:") + text);
  }
  void run_program(char* command_line, bool presetup) override {
    events.push_back(std::string(presetup ? "presetup:" : "setup:") + command_line);
  }
  void delete_matching(const char* mask) override { events.push_back(std::string("delete:") + mask); }
  // Always succeeds. NoFolderHost below overrides it to fail.
  bool choose_temp_folder(char* out, size_t capacity) override {
    copy(out, capacity, "T:\\KivSFX" + std::to_string(temp_folders++));
    return true;
  }
  bool ask_yes_no(const char* question, const char* caption) override {
    events.push_back(std::string("ask:") + question + "|" + caption);
    return answer_yes;
  }
  void end_dialog() override { events.push_back("end_dialog"); }
  // Joins every one of the kScriptParameterCount parameters, empty ones included. An unused last
  // parameter therefore shows up as a trailing "|".
  void make_shortcut(const char* const* p) override {
    std::string e = "shortcut";
    for (int i = 0; i < kScriptParameterCount; i++) e += std::string("|") + p[i];
    events.push_back(e);
  }

 private:
  // Truncates to capacity - 1 characters and always writes the terminator. Because of that,
  // capacity must be at least 1.
  static void copy(char* out, size_t capacity, const std::string& s) {
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    s.copy(out, n);
    out[n] = 0;
  }
};

// One ScriptState worth of fields, starting from the defaults of a fresh installation, plus the
// recording host. Tests read results back from these fields after run, so whatever a phase changes
// through ScriptState lands here and stays here for later phases.
struct Script {
  SilentMode silent_mode = SilentMode::kInteractive;
  bool silent_switch = false;
  StopState stop_state = StopState::kRunning;
  bool temp_mode = false;
  bool temp_declined = false;
  bool save_path = false;
  bool always_overwrite = false;
  bool never_overwrite = false;
  // Null until a Text or License command sets them. They are released with mem_free in the
  // destructor, so run_script must allocate them with the matching allocator.
  char* start_text = nullptr;
  char* license_text = nullptr;
  // Stays empty until a Path command succeeds. restore_destination may write up to 1024 bytes into
  // it.
  char script_path[1024] = {};
  RecordingHost host;

  ~Script() {
    mem_free(start_text);
    mem_free(license_text);
  }
  // Builds a new ScriptState over the same fields on every call. This lets a test run phases one
  // at a time and still see what earlier phases left behind, such as SavePath from the early
  // phase.
  void run(const std::string& text, ScriptPhase phase) {
    ScriptState state{silent_mode,      silent_switch,    stop_state, temp_mode,
                      temp_declined,    save_path,        always_overwrite,
                      never_overwrite,  start_text,       license_text, script_path};
    run_script(host, state, text.c_str(), phase);
  }
  // The phases in the order of an installation.
  void run_all(const std::string& text) {
    // The whole text is run once per phase. Each phase acts only on its own commands, so a
    // command's effect appears only in the phase that owns it.
    for (ScriptPhase p : {kPhaseEarlyOptions, kPhaseAppearance, kPhaseLicenseText, kPhaseTempFolder,
                          kPhaseRunPresetup, kPhaseDeleteFiles, kPhaseMakeShortcuts, kPhaseRunSetup})
      run(text, p);
  }
  std::string start() const { return start_text ? start_text : "<none>"; }
  std::string license() const { return license_text ? license_text : "<none>"; }
};

struct Line {
  std::string name, value;
  bool has_value, cut;
};

// A single malloc'd ScriptCommand is reused for every line. Name and value are copied into Line
// before the next read_script_line overwrites them.
std::vector<Line> read_lines(const std::string& text, bool with_value) {
  std::vector<Line> lines;
  auto* cmd = static_cast<ScriptCommand*>(std::malloc(sizeof(ScriptCommand)));
  const char* pos = text.c_str();
  // Returns the position after the line it read. It returns null at the end of the text and also
  // when given null input, as checked at 807.
  while ((pos = read_script_line(pos, with_value, cmd)) != nullptr)
    lines.push_back({cmd->command_name(), cmd->raw_value(), cmd->has_value, cmd->line_cut});
  std::free(cmd);
  return lines;
}

TEST(ScriptLine, BreaksNamesAndValues) {
  // Five lines come out: Path, Silent, "Title ", an empty line (the second CR followed by LF), and
  // "last" with an empty value.
  auto lines = read_lines("Path=C:\\a=b\r\nSilent\nTitle = x\r\r\nlast=", true);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].name, "Path");
  EXPECT_EQ(lines[0].value, "C:\\a=b");  // only the first "=" splits
  EXPECT_TRUE(lines[0].has_value);
  EXPECT_EQ(lines[1].name, "Silent");
  EXPECT_FALSE(lines[1].has_value);
  EXPECT_EQ(lines[2].name, "Title ");  // never trimmed
  EXPECT_EQ(lines[2].value, " x");
  EXPECT_EQ(lines[3].name, "");  // CR, then CR LF: an empty line
  EXPECT_EQ(lines[4].name, "last");
  EXPECT_TRUE(lines[4].has_value);
  EXPECT_EQ(lines[4].value, "");

  // With with_value false nothing is split, so the whole line becomes the name.
  auto literal = read_lines("a=b\n", false);
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_EQ(literal[0].name, "a=b");
  EXPECT_FALSE(literal[0].has_value);

  EXPECT_TRUE(read_lines("", true).empty());
  ScriptCommand* cmd = static_cast<ScriptCommand*>(std::malloc(sizeof(ScriptCommand)));
  EXPECT_EQ(read_script_line(nullptr, true, cmd), nullptr);
  std::free(cmd);
}

TEST(ScriptLine, LoneCarriageReturnKeepsTheNextLineWhole) {
  // A lone CR ends "Title=a" without consuming the S that follows. The final lone CR adds no third
  // line.
  auto lines = read_lines("Title=a\rSilent=3\r", true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].name, "Silent");
  EXPECT_EQ(lines[1].value, "3");
}

TEST(ScriptLine, LongLineIsReadInPiecesOf4096) {
  // 5000 characters come back as a cut piece of 4096, then the remaining 904, then the next real
  // line.
  std::string text(5000, 'x');
  text += "\r\nSilent";
  auto lines = read_lines(text, true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name.size(), 4096u);
  EXPECT_TRUE(lines[0].cut);
  EXPECT_EQ(lines[1].name.size(), 904u);
  EXPECT_FALSE(lines[1].cut);
  EXPECT_EQ(lines[2].name, "Silent");

  // The "=" counts among the 4096 consumed characters.
  std::string with_value = "Title=" + std::string(5000, 'v');
  auto parts = read_lines(with_value, true);
  ASSERT_EQ(parts.size(), 2u);
  // "Title=" uses 6 of the 4096 characters, leaving 4090 for the value. The other 910 characters
  // arrive as the next line's name.
  EXPECT_EQ(parts[0].value.size(), 4096u - 6);
  EXPECT_EQ(parts[1].name.size(), 5000u - (4096 - 6));
}

TEST(ScriptParameters, QuotesAndCommas) {
  struct Case {
    const char* value;
    std::vector<std::string> expected;  // the first parameters; the rest must be empty
  };
  const Case cases[] = {
      {"a, b,c", {"a", "b", "c"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\", now\",2", {"say \"hi\", now", "2"}},
      {"\"\",x", {"", "x"}},
      {"\"\"", {""}},
      {"\"\"abc", {"\"abc"}},
      {"a\"b", {"a\"b"}},               // no partner: an ordinary character
      {"x\"", {"x\""}},                 // a quote at the very end
      {"\"a,b", {"\"a", "b"}},
      {" a ,\t b", {" a ", "b"}},        // leading blanks of the first and blanks before a comma stay
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"a,", {"a"}},
      {"", {}},
      {"p,\"C:\\My Tools\\x.exe\",,desc", {"p", "C:\\My Tools\\x.exe", "", "desc"}},
  };
  // The same array is reused for every case. Each case expects its unused slots to be empty, so
  // split_parameters must clear what the previous case left there.
  char params[kScriptParameterCount][kScriptValueSize];
  for (const Case& c : cases) {
    split_parameters(c.value, params);
    for (int i = 0; i < kScriptParameterCount; i++) {
      std::string want = i < static_cast<int>(c.expected.size()) ? c.expected[i] : "";
      EXPECT_EQ(params[i], want) << "value [" << c.value << "] parameter " << i + 1;
    }
  }
}

TEST(ScriptTextBlock, BracesTrailingBlanksAndLimits) {
  // The leading "{" line is skipped, trailing blanks are trimmed, and "}" ends the block. The
  // lines after the block are not part of it.
  char* block = read_text_block("{\r\nline one   \r\nline two\r\n}\r\nafter\r\n");
  EXPECT_STREQ(block, "line one\r\nline two\r\n");
  mem_free(block);

  // A "{" is skipped only before any text; the end of the script ends the block.
  block = read_text_block("first\r\n{\r\n  \r\nlast");
  EXPECT_STREQ(block, "first\r\n{\r\n\r\nlast\r\n");
  mem_free(block);

  block = read_text_block(nullptr);
  EXPECT_STREQ(block, "");
  mem_free(block);

  // A cut line joins its rest without a break, and its trailing blanks stay.
  std::string long_line = std::string(4095, 'a') + "  b";
  block = read_text_block((long_line + "\r\n}").c_str());
  // The cut falls after 4096 characters, that is, after the first of the two blanks. That blank
  // stays, and the rest " b" is joined to it with no break in between.
  EXPECT_EQ(std::string(block), std::string(4095, 'a') + " " + " b\r\n");
  mem_free(block);

  // The block stops before the line that would pass 65531 characters, and stays inside its
  // buffer.
  std::string text;
  std::string line(4000, 'z');
  for (int i = 0; i < 20; i++) text += line + "\r\n";
  // 20 lines of 4000 characters plus CR LF: 16 lines give 64032 characters, and the 17th would
  // bring it to 68034.
  block = read_text_block(text.c_str());
  size_t length = std::strlen(block);
  EXPECT_LT(length, kTextBlockSize);
  EXPECT_EQ(length, 16u * 4002);  // 16 lines of 4000 + CR LF; the 17th would pass the limit
  mem_free(block);

  // The break after the previous line is not counted: 16 lines of 4000 and one of 1501
  // fill the buffer to its last byte; one more character and the line stays out.
  std::string sixteen;
  for (int i = 0; i < 16; i++) sixteen += line + "\r\n";
  // The 16 lines are counted as 64032 - 2 = 64030 characters, plus 1501 gives 65531, which is
  // exactly the limit. The appended CR LF then makes 65535 characters, plus the terminator, which
  // is kTextBlockSize.
  block = read_text_block((sixteen + std::string(1501, 'y')).c_str());
  EXPECT_EQ(std::strlen(block) + 1, kTextBlockSize);
  mem_free(block);
  block = read_text_block((sixteen + std::string(1502, 'y')).c_str());
  EXPECT_EQ(std::strlen(block), 16u * 4002);
  mem_free(block);
}

TEST(ScriptUnescape, BackslashAndNewLine) {
  char text[] = "one\\ntwo\\\\three\\x\\";
  unescape_text(text);
  EXPECT_STREQ(text, "one\ntwo\\three\\x\\");
}

TEST(Script, KeywordsIgnoreCaseButNotBlanks) {
  Script s;
  s.run("path=C:\\App\r\n", kPhaseAppearance);
  EXPECT_STREQ(s.script_path, "C:\\App");
  Script t;
  // Each line differs from "Path" only by blanks or a tab, so none of them is recognised as a
  // command, and no host call is made.
  t.run("Path = C:\\App\r\n Path=C:\\B\r\nPATH\t=C:\\C\r\n", kPhaseAppearance);
  EXPECT_STREQ(t.script_path, "");
  EXPECT_TRUE(t.host.events.empty());
}

TEST(Script, NoCommandsNoEffect) {
  Script s;
  // Plain text lines are not commands and leave every field alone. Further down, a null script
  // text also does nothing.
  s.run_all("This archive holds the tools.\r\nEnjoy!\r\n");
  EXPECT_TRUE(s.host.events.empty());
  EXPECT_EQ(s.silent_mode, SilentMode::kInteractive);
  EXPECT_EQ(s.start(), "<none>");
  Script none;
  ScriptState state{none.silent_mode,      none.silent_switch,   none.stop_state,
                    none.temp_mode,        none.temp_declined,   none.save_path,
                    none.always_overwrite, none.never_overwrite, none.start_text,
                    none.license_text,     none.script_path};
  run_script(none.host, state, nullptr, kPhaseAppearance);
  EXPECT_TRUE(none.host.events.empty());
}

TEST(Script, SilentLevels) {
  struct Case {
    const char* script;
    int before;  // levels as the digit of a "Silent" command gives them
    int after;
  };
  // Read from the table: a missing or non-digit value gives 2. Once the level is 1, neither 0 nor
  // 2 changes it, while level 3 drops back to 0.
  const Case cases[] = {
      {"Silent\r\n", 0, 2},        {"Silent=\r\n", 0, 2},      {"Silent=x\r\n", 0, 2},
      {"Silent=5\r\n", 0, 5},      {"Silent=0\r\n", 3, 0},     {"Silent=0\r\n", 1, 1},
      {"Silent=2\r\n", 1, 1},      {"Silent=1\r\nSilent=0\r\n", 0, 1},
      {"Silent=3\r\nSilent=0\r\n", 0, 0},
  };
  for (const Case& c : cases) {
    // Re-applied in every phase, even those that have nothing else to do.
    for (ScriptPhase phase : {kPhaseEarlyOptions, kPhaseRunSetup}) {
      Script s;
      s.silent_mode = static_cast<SilentMode>(c.before);
      s.run(c.script, phase);
      EXPECT_EQ(static_cast<int>(s.silent_mode), c.after) << c.script << " from " << c.before;
    }
  }
}

TEST(Script, TempModeRaisesSilentOnlyInItsEarlyPhase) {
  // A Silent=0 anywhere in the script, before or after TempMode, keeps the installation
  // interactive. Without it, TempMode raises level 0 to kFixedDestination, and level 3 is left
  // alone.
  for (const char* script : {"TempMode\r\nSilent=0\r\n", "Silent=0\r\nTempMode\r\n"}) {
    Script s;
    s.run(script, kPhaseEarlyOptions);
    s.run(script, kPhaseAppearance);
    EXPECT_EQ(s.silent_mode, SilentMode::kInteractive) << script;
    EXPECT_TRUE(s.temp_mode);
  }
  Script t;
  t.run("TempMode\r\n", kPhaseEarlyOptions);
  EXPECT_EQ(t.silent_mode, SilentMode::kFixedDestination);
  Script u;
  u.silent_mode = static_cast<SilentMode>(3);
  u.run("TempMode\r\n", kPhaseEarlyOptions);
  EXPECT_EQ(u.silent_mode, static_cast<SilentMode>(3));
}

TEST(Script, OverwriteModes) {
  struct Case {
    const char* script;
    bool always, never;
  };
  // Every case starts with both flags true. "x" matches no mode, so both flags stay true.
  const Case cases[] = {
      {"Overwrite\r\n", true, false},   {"Overwrite=\r\n", true, false},
      {"Overwrite=1\r\n", true, false}, {"Overwrite=2\r\n", false, true},
      {"Overwrite=0\r\n", false, false}, {"Overwrite=x\r\n", true, true},  // unchanged
  };
  for (const Case& c : cases) {
    Script s;
    s.always_overwrite = s.never_overwrite = true;
    s.run(c.script, kPhaseMakeShortcuts);
    EXPECT_EQ(s.always_overwrite, c.always) << c.script;
    EXPECT_EQ(s.never_overwrite, c.never) << c.script;
  }
}

TEST(Script, TextsJoinAndBlocksAreAlsoCommands) {
  Script s;
  // Several Text commands are joined with "<br>".
  s.run("Text=first\r\nText=second\r\n", kPhaseAppearance);
  EXPECT_EQ(s.start(), "first<br>second");

  Script b;
  const char* script = "Text\r\n{\r\nline one   \r\nTitle=inside\r\n}\r\nText=more\r\n";
  b.run(script, kPhaseEarlyOptions);  // Text belongs to phase 0 only
  EXPECT_EQ(b.start(), "<none>");
  b.run(script, kPhaseAppearance);
  // Text without a value takes the following block, with trailing blanks trimmed. Text=more is
  // then appended after "<br>".
  EXPECT_EQ(b.start(), "line one\r\nTitle=inside\r\n<br>more");
  ASSERT_EQ(b.host.events.size(), 1u);
  EXPECT_EQ(b.host.events[0], "title:inside");  // the block's line is read as a command too
}

TEST(Script, TitleOnlyInAppearance) {
  Script s;
  // An empty Title still calls set_title with "". The Title in a later phase is ignored.
  s.run("Title=Setup of Tools\r\nTitle=\r\n", kPhaseAppearance);
  s.run("Title=late\r\n", kPhaseTempFolder);
  EXPECT_EQ(s.host.events, (std::vector<std::string>{"title:Setup of Tools", "title:"}));
}

TEST(Script, PathForms) {
  struct Case {
    const char* value;
    const char* program_files;
    const char* expected;  // null: ignored
  };
  // too_long plus its terminator does not fit the 1024-byte script_path. fits_not needs 1000 + 30
  // + a separator, which comes to more than 1023.
  std::string too_long(1024, 'a');
  std::string fits_not(1000, 'b');
  std::string long_program_files(30, 'p');
  const Case cases[] = {
      {".\\sub", "C:\\Program Files", "sub"},
      {"\\Tools", "C:\\Program Files", "\\Tools"},
      {"D:\\Tools", "C:\\Program Files", "D:\\Tools"},
      {"D:", "C:\\Program Files", "D:"},
      {"Vendor\\Tool", "C:\\Program Files", "C:\\Program Files\\Vendor\\Tool"},
      {"Vendor\\Tool", "C:\\PF\\", "C:\\PF\\Vendor\\Tool"},
      {"Vendor\\Tool", "", "Vendor\\Tool"},
      {"\"C:\\My Tools\"", "C:\\Program Files", "C:\\My Tools"},
      {"\"Vendor\\Tool\"", "C:\\Program Files", "C:\\Program Files\\Vendor\\Tool"},
      {"C:\\a\"b", "C:\\Program Files", "C:\\a\"b"},
      {too_long.c_str(), "C:\\Program Files", nullptr},
      // A relative folder too long to follow Program Files is no destination.
      {fits_not.c_str(), long_program_files.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    Script s;
    s.host.program_files = c.program_files;
    s.run(std::string("Path=") + c.value + "\r\n", kPhaseAppearance);
    if (!c.expected) {
      EXPECT_STREQ(s.script_path, "") << c.value;
      EXPECT_TRUE(s.host.events.empty()) << c.value;
      continue;
    }
    EXPECT_STREQ(s.script_path, c.expected) << c.value;
    ASSERT_EQ(s.host.events.size(), 1u);
    // show_destination receives the shown path and script_path. Without SavePath both are the
    // same.
    EXPECT_EQ(s.host.events[0], std::string("destination:") + c.expected + "|" + c.expected);
  }
}

TEST(Script, PathAsksForTheRememberedFolderOnlyWithSavePath) {
  const char* script = "SavePath\r\nPath=C:\\Tools\r\n";
  Script plain;
  plain.host.remembered = "D:\\Other";
  // Only the appearance phase runs here, so SavePath, which is read in the early phase, is never
  // set and restore_destination is not called.
  plain.run(script, kPhaseAppearance);
  EXPECT_EQ(plain.host.events, (std::vector<std::string>{"destination:C:\\Tools|C:\\Tools"}));

  Script saved;
  saved.host.remembered = "D:\\Other";
  saved.run(script, kPhaseEarlyOptions);
  EXPECT_TRUE(saved.save_path);
  saved.run(script, kPhaseAppearance);
  EXPECT_STREQ(saved.script_path, "C:\\Tools");
  // The remembered folder replaces only the path that is shown. script_path keeps the value the
  // script gave.
  EXPECT_EQ(saved.host.events, (std::vector<std::string>{"restore:C:\\Tools",
                                                          "destination:D:\\Other|C:\\Tools"}));
}

TEST(Script, ValuesExpandEnvironmentVariables) {
  ASSERT_TRUE(set_environment("KIV_SCRIPT_TEST", "C:\\Expanded"));
  // TEMP is given a value if it is missing, so the expansion compared below is defined.
  if (!std::getenv("TEMP")) {
    ASSERT_TRUE(set_environment("TEMP", "C:\\Temp"));
  }
  char temp[1024];
  ASSERT_TRUE(kiv::expand_environment("%TEMP%", temp, sizeof temp));
  ASSERT_STRNE(temp, "%TEMP%");
  Script s;
  s.run("Path=%KIV_SCRIPT_TEST%\\x\r\nTitle=%TEMP%|%KIV_NO_SUCH_VARIABLE%\r\n", kPhaseAppearance);
  EXPECT_STREQ(s.script_path, "C:\\Expanded\\x");
  // An unknown variable is left in the text unexpanded.
  EXPECT_EQ(s.host.events.back(), std::string("title:") + temp + "|%KIV_NO_SUCH_VARIABLE%");
  // The text of a block is taken literally.
  Script b;
  b.run("Text\r\n%KIV_SCRIPT_TEST%\r\n}\r\n", kPhaseAppearance);
  EXPECT_EQ(b.start(), "%KIV_SCRIPT_TEST%\r\n");
}

TEST(Script, TempModeFolderAndQuestion) {
  struct Case {
    const char* value;
    const char* ask;  // null: no question
  };
  const Case cases[] = {
      {"", nullptr},
      {"Install the tools?@Tools", "ask:Install the tools?|Tools"},
      {"Install?,Tools setup", "ask:Install?|Tools setup"},
      {"Ask@me,Caption", "ask:Ask@me|Caption"},  // a comma makes "@" ordinary
      {"Question@", "ask:Question@|"},           // no caption after "@": the parameters
      {"Line one\\nLine two\\\\x,Cap", "ask:Line one\nLine two\\x|Cap"},
  };
  for (const Case& c : cases) {
    Script s;
    // "=" is added only when there is a value, so the first case is a bare TempMode.
    std::string script = std::string("TempMode") + (c.value[0] ? "=" : "") + c.value + "\r\n";
    s.run(script, kPhaseEarlyOptions);
    EXPECT_TRUE(s.temp_mode);
    EXPECT_TRUE(s.host.events.empty()) << "phase 7 only sets the flag";
    s.run(script, kPhaseTempFolder);
    std::vector<std::string> expected = {"field:T:\\KivSFX0"};
    if (c.ask) expected.push_back(c.ask);
    EXPECT_EQ(s.host.events, expected) << c.value;
    EXPECT_EQ(s.stop_state, StopState::kRunning);
    EXPECT_FALSE(s.temp_declined);
  }

  Script declined;
  declined.host.answer_yes = false;
  // Declining sets temp_declined and kCancelled, and end_dialog is the last host call.
  declined.run("TempMode=Go?,Setup\r\n", kPhaseTempFolder);
  EXPECT_TRUE(declined.temp_declined);
  EXPECT_EQ(declined.stop_state, StopState::kCancelled);
  EXPECT_EQ(declined.host.events.back(), "end_dialog");

  Script switched;  // the silent switch suppresses the question
  switched.silent_switch = true;
  switched.silent_mode = SilentMode::kNoDialog;
  switched.run("TempMode=Go?,Setup\r\n", kPhaseTempFolder);
  EXPECT_EQ(switched.host.events, (std::vector<std::string>{"field:T:\\KivSFX0"}));

  Script cut;
  // A 3000-character question reaches ask_yes_no cut to 2048 characters.
  cut.run("TempMode=" + std::string(3000, 'q') + ",C\r\n", kPhaseTempFolder);
  ASSERT_EQ(cut.host.events.size(), 2u);
  EXPECT_EQ(cut.host.events[1], "ask:" + std::string(2048, 'q') + "|C");
}

TEST(Script, NoTemporaryFolderLeavesTheDestinationEmpty) {
  // A host that cannot provide a temporary folder.
  struct NoFolderHost : RecordingHost {
    bool choose_temp_folder(char*, size_t) override { return false; }
  };
  NoFolderHost host;
  SilentMode silent = SilentMode::kInteractive;
  StopState stop = StopState::kRunning;
  bool sw = false, temp = false, declined = false, save = false, always = false, never = false;
  char* start = nullptr;
  char* license = nullptr;
  char path[1024] = {};
  // Built by hand because Script holds a plain RecordingHost, not this derived host.
  ScriptState state{silent, sw, stop, temp, declined, save, always, never, start, license, path};
  run_script(host, state, "TempMode\r\n", kPhaseTempFolder);
  // The destination field is set to empty text, and no question is asked.
  EXPECT_EQ(host.events, (std::vector<std::string>{"field:"}));
}

TEST(Script, LicenseTakesTheBlockAndTheCaption) {
  Script s;
  const char* script = "License=Terms of use\r\n{\r\nYou may.\r\n}\r\nLicense\r\nSecond.\r\n}\r\n";
  // The license text is read only in its own phase, so this appearance run leaves it null.
  s.run(script, kPhaseAppearance);
  EXPECT_EQ(s.license(), "<none>");
  s.run(script, kPhaseLicenseText);
  // In the license phase, License=value sets the title as the caption. A License without a value
  // takes the block after it, and the last such block wins.
  EXPECT_EQ(s.license(), "Second.\r\n");  // a later License replaces the text
  EXPECT_EQ(s.host.events, (std::vector<std::string>{"title:Terms of use"}));
}

TEST(Script, ProgramsDeletesAndShortcutsInTheirPhases) {
  const char* script =
      "Setup=setup.exe /q\r\n"
      "Presetup=prep.cmd\r\n"
      "Delete=old,files\r\n"
      "Shortcut=P,bin\\tool.exe,My Tools,Start the tool,Tool\r\n"
      "ExtSign=whatever\r\n"
      "Setup=second.exe\r\n";
  Script s;
  // Each command acts only in its own phase. Both Setup lines run in script order, and the
  // unrecognised ExtSign line produces no host call.
  const std::pair<ScriptPhase, std::vector<std::string>> expected[] = {
      {kPhaseEarlyOptions, {}},
      {kPhaseAppearance, {}},
      {kPhaseLicenseText, {}},
      {kPhaseTempFolder, {}},
      {kPhaseRunPresetup, {"presetup:prep.cmd"}},
      {kPhaseDeleteFiles, {"delete:old,files"}},
      {kPhaseMakeShortcuts, {"shortcut|P|bin\\tool.exe|My Tools|Start the tool|Tool|"}},
      {kPhaseRunSetup, {"setup:setup.exe /q", "setup:second.exe"}},
  };
  for (const auto& [phase, events] : expected) {
    s.host.events.clear();
    s.run(script, phase);
    EXPECT_EQ(s.host.events, events) << "phase " << phase;
  }
  // The script has neither SavePath nor TempMode, so running all eight phases sets neither flag.
  EXPECT_FALSE(s.save_path);
  EXPECT_FALSE(s.temp_mode);
}

}  // namespace
}  // namespace kiv
