// Fuzz target for the module's script and its texts: the input is an archive comment run
// through every phase (with a host that only records), its text blocks, the program lines
// of Setup commands, and the viewer's HTML and plain-text conversions with their buffers
// sized exactly as the module sizes them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/html_text.h"
#include "app/script.h"
#include "app/setup_rules.h"
#include "platform/encoding.h"
#include "platform/memory.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

// Answers every host call with fixed values or by copying into the buffers it is handed, so the
// phases run without dialogs, files or processes; only run_program does more, handing the line to
// the program-line parser.
class QuietHost final : public ScriptHost {
 public:
  void expand_environment(const char* src, char* dst, size_t capacity) override {
    copy_bounded(dst, src, capacity);
  }
  void program_files_folder(char* out, size_t capacity) override {
    copy_bounded(out, "C:\\Program Files", capacity);
  }
  void set_title(const char*) override {}
  // Treats path as a 1024-byte buffer, the size of script_path below, so a restored destination
  // grows by two characters unless that bound is reached.
  void restore_destination(char* path) override { append_bounded(path, "\\x", 1024); }
  void show_destination(const char*, const char*) override {}
  void set_destination_text(const char*) override {}
  // Appends the silent switch and splits the result; when the append does not fit in
  // kScriptValueSize the line is left unsplit, and the split result is discarded either way.
  void run_program(char* line, bool) override {
    if (!append_switch_tail(line, kScriptValueSize, " /s")) return;
    ProgramLine pl;
    split_program_line(line, &pl);
  }
  void delete_matching(const char*) override {}
  bool choose_temp_folder(char* out, size_t capacity) override {
    copy_bounded(out, "T:\\KivSFX0", capacity);
    return true;
  }
  // Both answers can be reached from the input: a question of odd length, say 5 characters, gets
  // yes, and one of 4 gets no.
  bool ask_yes_no(const char* question, const char*) override { return std::strlen(question) % 2; }
  void end_dialog() override {}
  void make_shortcut(const char* const*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Seeds are written only when KIV_SEED_DIR is set, so a plain fuzzing run writes nothing to
  // disk.
  if (const char* dir = std::getenv("KIV_SEED_DIR")) {
    write_seed(dir, "commands",
               "Path=.\\sub\r\nSilent\r\nOverwrite=2\r\nTitle=Setup\r\nSetup=\"C:\\My Tools\\a.exe\" -q\r\n"
               "Presetup=prep/s\r\nDelete=*.tmp\r\nShortcut=P,\"\"app.exe\"\" -x,Tools,Desc,App,icon.ico\r\n"
               "SavePath\r\nExtSign=x\r\n");
    write_seed(dir, "blocks",
               "Text\r\n{\r\nline one   \r\n<b>bold</b>  and  &amp; more\r\n}\r\nLicense=Terms\r\n"
               "<html><p>a</p>\r\n\r\n\r\nb</html>\r\n}\r\nText=second\r\n");
    write_seed(dir, "temp", "TempMode=Install?\\nNow@Caption\r\nTempMode=q,c\r\nSilent=0\r\n");
    write_seed(dir, "quotes", "Shortcut=\"a,b\",\"\"\"\",\"x,\r\nPath=\"C:\\A B\"\r\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* script = text.c_str();  // stops at an embedded zero, like the module's copy

  SilentMode silent = SilentMode::kInteractive;
  StopState stop = StopState::kRunning;
  bool temp = false, declined = false, save = false, always = false, never = false;
  char* start_text = nullptr;
  char* license_text = nullptr;
  char script_path[1024] = {};
  // The checks after the phases read silent, start_text and license_text from these locals.
  ScriptState state{silent, false, stop, temp, declined, save, always, never,
                    start_text, license_text, script_path};
  QuietHost host;
  // Every phase runs over the whole script in this fixed order with the same state object, so each
  // phase starts from what the one before left in it.
  for (ScriptPhase phase : {kPhaseEarlyOptions, kPhaseAppearance, kPhaseLicenseText, kPhaseTempFolder,
                            kPhaseRunPresetup, kPhaseDeleteFiles, kPhaseMakeShortcuts, kPhaseRunSetup})
    run_script(host, state, script, phase);
  // A SilentMode whose numeric value is below 0 or above 9 becomes a crash that the fuzzer
  // reports.
  if (static_cast<int>(silent) < 0 || static_cast<int>(silent) > 9) abort();

  // The viewer's path for whatever text the script produced, and for the input itself.
  for (const char* shown : {static_cast<const char*>(start_text),
                            static_cast<const char*>(license_text), script}) {
    // A text the script never set stays null and is skipped, but the input itself is always tried.
    if (!shown) continue;
    // The page gets exactly the capacity html_buffer_size gives, so any write beyond what the
    // module reserves falls outside the vector, and a failed build aborts.
    size_t capacity = html_buffer_size(std::strlen(shown));
    std::vector<char> page(capacity);
    long charset = 0;
    if (!build_page(shown, true, page.data(), capacity, &charset)) abort();
    // plain_to_html converts in place within capacity, so the copy gets the page's capacity rather
    // than the text's length; the memcpy takes the terminator too.
    std::vector<char> copy(capacity);
    std::memcpy(copy.data(), shown, std::strlen(shown) + 1);
    if (!is_html(copy.data()) && !plain_to_html(copy.data(), capacity)) abort();
    char* plain = html_to_plain(copy.data());
    // Converting back to plain text must never make the text longer; a null result is allowed.
    if (plain && std::strlen(plain) > std::strlen(copy.data())) abort();
    mem_free(plain);
  }
  mem_free(start_text);
  mem_free(license_text);

  // The block read from the script must end below kTextBlockSize, or the run aborts.
  char* block = read_text_block(script);
  if (std::strlen(block) >= kTextBlockSize) abort();
  mem_free(block);
  // The split parameters are not checked; only the parse itself is exercised.
  char parameters[kScriptParameterCount][kScriptValueSize];
  split_parameters(script, parameters);
  return 0;
}
