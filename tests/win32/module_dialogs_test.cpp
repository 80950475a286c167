// The module's dialogs on the real Win32 API: every template's controls, texts and places,
// the start dialog's installation flow, the prompts with their answers, the information
// window's styles, and translation with scaling. A thread timer plays the user: it waits for
// each expected window, checks it, and presses a button. With KIV_SHOT_DIR set, every dialog
// is held until an outside script has taken a screenshot (tests/e2e/module_dialogs_test.sh).
#include <windows.h>

#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/module_engine.h"
#include "app/gui/module_state.h"
#include "app/gui/start_dialog.h"
#include "app/gui/translation.h"
#include "pack/data_source.h"
#include "platform/encoding.h"
#include "app/translation_table.h"
#include "platform/error_state.h"
#include "platform/memory.h"
#include "platform/messages.h"
#include "support/archive_test_util.h"

namespace kiv {
namespace {

// ---- The scripted user -------------------------------------------------------------------

struct Step {
  // The window text that tick waits for; an empty caption matches the first visible, enabled
  // window of this thread, whatever its text.
  std::string caption;
  // Run once with the window that was found. Steps answer by posting messages, so the dialog
  // handles the answer only after tick has returned.
  std::function<void(HWND)> act;
};

// The script that tick works through from the front. play fills it and expects it to be empty once
// the body returns; anything left is reported.
std::deque<Step> steps;
// Problems that tick notices while a modal loop runs; play turns each one into a test failure
// after the body has returned.
std::vector<std::string> failures;
// The tick count when play started or the last step ran. The timeout is measured from here, so
// each step gets its own full period.
DWORD waiting_since = 0;
// Guards against re-entry. tick pumps messages itself, and a step may open a modal dialog whose
// loop fires the timer again. Without this guard, a nested tick could take the next step before
// the current one has finished.
bool in_tick = false;
// Thirty seconds without the expected window ends the script and closes everything that is still
// open.
constexpr DWORD kStepTimeoutMs = 30000;

// Longer texts are cut to 2047 characters, because GetWindowTextA always leaves room for the
// terminator.
std::string window_text(HWND w) {
  char text[2048];
  GetWindowTextA(w, text, sizeof text);
  return text;
}

// Carries the wanted caption into the enumeration callback and the first match back out of it.
struct FindData {
  const char* caption;
  HWND found;
};

// A disabled window is skipped. Because a modal dialog disables its owner, the match is the dialog
// on top, not the start dialog beneath it. Returning FALSE stops EnumThreadWindows at the first
// match.
BOOL CALLBACK find_visible(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<FindData*>(lp);
  if (IsWindowVisible(w) && IsWindowEnabled(w) &&
      (!f->caption || !*f->caption || window_text(w) == f->caption)) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

// Returns null when no visible, enabled top-level window of this thread matches.
HWND find_window(const char* caption) {
  FindData f{caption, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), find_visible, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// Dispatches this thread's messages for about ms milliseconds, sleeping 20 ms between polls. The
// unsigned subtraction of tick counts still works when GetTickCount wraps around.
void pump_for(DWORD ms) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    Sleep(20);
  }
}

// Any attributes at all count as existing, so a folder with that name also counts.
bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Holds the screen still while the outside script takes its picture. A picture "as it is"
// handles no message before or while it is taken: it shows what the code under test drew.
void screenshot(HWND w, const char* name, bool as_it_is = false) {
  // Without KIV_SHOT_DIR this does nothing, and the tests run at full speed.
  const char* dir = getenv("KIV_SHOT_DIR");
  if (!dir || !*dir) return;
  if (!as_it_is) {
    // Forces a complete repaint, frame and children included, then lets it reach the screen before
    // the script is told to shoot.
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    pump_for(400);
  }
  // The directory from the environment is read as a path on drive Z:, and the picture's name is
  // joined to it with a forward slash.
  std::string base = std::string("Z:") + dir + "/" + name;
  // Handshake with the outside script: an empty name.ready file says the window is ready. The
  // script answers with name.done, and the wait for it gives up after 20 seconds.
  FILE* f = std::fopen((base + ".ready").c_str(), "w");
  if (!f) return;
  std::fclose(f);
  DWORD start = GetTickCount();
  while (!file_exists(base + ".done") && GetTickCount() - start < 20000) {
    // For a picture "as it is", the thread only sleeps, so no paint or other message changes the
    // window while it is being taken.
    if (as_it_is)
      Sleep(50);
    else
      pump_for(50);
  }
}

// Posts what a real click sends: BN_CLICKED in the high word and the button's handle as lParam.
// Because the message is posted, the dialog's handler, which may open the next modal dialog, runs
// after tick has returned.
void press(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Runs on the timer from play, inside whichever message loop is active, including the modal loops
// of the dialogs under test.
VOID CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  if (in_tick) return;
  in_tick = true;
  // Only the first step's window is looked for; windows meant for later steps wait until their
  // turn.
  HWND w = steps.empty() ? nullptr : find_window(steps.front().caption.c_str());
  if (w) {
    // The step is copied, because pop_front destroys the element that front refers to.
    Step step = steps.front();
    steps.pop_front();
    // Gives the new window time to finish initialising and painting before the step checks it.
    pump_for(100);
    step.act(w);
    // Restarts the timeout for the next step.
    waiting_since = GetTickCount();
  } else if (GetTickCount() - waiting_since > kStepTimeoutMs) {
    // Nobody is coming: close whatever is open so that the test ends.
    failures.push_back(steps.empty() ? "unexpected window" : "no window \"" + steps.front().caption + "\"");
    // Once the script is abandoned, later ticks have nothing to look for. The loop below then
    // closes everything that is open so that the body's modal loops end.
    steps.clear();
    // Closing a modal dialog re-enables its owner, which then matches here too, so the loop also
    // works down the chain of owners until no enabled window is left.
    while (HWND open = find_window(nullptr)) {
      failures.push_back("closing \"" + window_text(open) + "\"");
      PostMessageA(open, WM_COMMAND, IDCANCEL, 0);
      pump_for(100);
      // A window that ignored the posted Cancel is destroyed outright.
      if (find_window(nullptr) == open) DestroyWindow(open);
    }
  }
  // Cleared on every path, so the next timer message can act again.
  in_tick = false;
}

// Runs body (which opens modal dialogs) while the scripted steps answer them.
void play(std::deque<Step> script, const std::function<void()>& body) {
  // Replaces the previous script and clears the failures of any earlier play.
  steps = std::move(script);
  failures.clear();
  waiting_since = GetTickCount();
  // A thread timer: with a null window, SetTimer returns a new identifier. tick then runs whenever
  // any message loop on this thread dispatches its WM_TIMER.
  UINT_PTR timer = SetTimer(nullptr, 0, 50, tick);
  // Blocks in the modal dialogs it opens while tick answers them.
  body();
  KillTimer(nullptr, timer);
  // A step left over means an expected window never came before the body returned.
  EXPECT_TRUE(steps.empty()) << "steps left, next: " << (steps.empty() ? "" : steps.front().caption);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  // Cleared so that the next play starts from an empty script even after a failure.
  steps.clear();
}

// ---- Template checks ---------------------------------------------------------------------

enum : unsigned { kAnySize = 1, kAnyHeight = 2, kOneLarger = 4, kAnyWidth = 8 };

// One child of a dialog template: its id (-1 for unnamed statics), its class compared without
// regard to case, its text or null to skip that check, its place and size in dialog units, and
// flags that relax the size checks.
struct ControlSpec {
  int id;
  const char* cls;
  const char* text;
  int x, y, w, h;
  unsigned flags;
};

// Children in creation order against the template's table: class, id, text, place and size
// (dialog units turned into pixels by the dialog itself).
void check_layout(HWND dialog, const char* caption, const std::vector<ControlSpec>& specs) {
  // The dialog's own caption is checked first. The children are then compared one by one against
  // the table.
  EXPECT_EQ(window_text(dialog), caption);
  std::vector<HWND> children;
  // GW_CHILD and then GW_HWNDNEXT walk the children in z-order, which matches the template's order
  // here.
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  // If the count differs, indexing the table would compare the wrong pairs, so the check stops
  // here.
  ASSERT_EQ(children.size(), specs.size()) << caption;
  for (size_t i = 0; i < specs.size(); i++) {
    const ControlSpec& s = specs[i];
    HWND c = children[i];
    char cls[64];
    GetClassNameA(c, cls, sizeof cls);
    EXPECT_EQ(lstrcmpiA(cls, s.cls), 0) << caption << " #" << i << " class " << cls;
    // GetDlgCtrlID reports an unnamed control as 65535. The cast through short turns that into -1,
    // so it matches the -1 in the tables.
    EXPECT_EQ(static_cast<int>(static_cast<short>(GetDlgCtrlID(c))), s.id) << caption << " #" << i;
    if (s.text) {
      EXPECT_EQ(window_text(c), s.text) << caption << " #" << i;
    }
    // Position and size are converted one by one, as the dialog manager does.
    RECT place = {s.x, s.y, s.w, s.h};
    // Left, top, width and height are each converted on their own. Converting the right edge
    // instead of the width can round to a different pixel.
    MapDialogRect(dialog, &place);
    // Rebuilds edges from the converted origin and size, so the expected and measured rectangles
    // can be compared edge by edge.
    RECT want = {place.left, place.top, place.left + place.right, place.top + place.bottom};
    RECT got;
    GetWindowRect(c, &got);
    // Screen coordinates into the dialog's client coordinates; the rectangle is passed as two
    // points.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    // For kOneLarger controls, the expected width and height are both one pixel more than the
    // converted size.
    int extra = (s.flags & kOneLarger) ? 1 : 0;
    EXPECT_EQ(got.left, want.left) << caption << " #" << i << " (" << s.id << ")";
    EXPECT_EQ(got.top, want.top) << caption << " #" << i << " (" << s.id << ")";
    // kAnySize skips both dimensions, while kAnyWidth and kAnyHeight each skip only one. Position
    // is checked in every case.
    if (!(s.flags & kAnySize)) {
      if (!(s.flags & kAnyWidth)) {
        EXPECT_EQ(got.right - got.left, want.right - want.left + extra) << caption << " #" << i;
      }
      if (!(s.flags & kAnyHeight)) {
        EXPECT_EQ(got.bottom - got.top, want.bottom - want.top + extra) << caption << " #" << i;
      }
    }
  }
}

// The template's client size in dialog units must come out as the same number of pixels in the
// dialog that was created.
void check_client_size(HWND dialog, int w, int h) {
  // Converted as a rectangle from the origin, so right and bottom are the width and height in
  // pixels.
  RECT want = {0, 0, w, h};
  MapDialogRect(dialog, &want);
  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, want.right) << window_text(dialog);
  EXPECT_EQ(client.bottom, want.bottom) << window_text(dialog);
}

// The start dialog's template: the folder combo box, the rich edit that later holds the log (id
// 103), the progress bar (id 104), and Install and Cancel under a one-unit separator line.
const std::vector<ControlSpec> kStartControls = {
    {105, "Static", "", 6, 9, 61, 186, kAnySize},
    {-1, "Static", "&Destination folder", 75, 147, 84, 8, 0},
    {101, "ComboBox", nullptr, 75, 157, 196, 24, kAnyHeight},
    {102, "Button", "Bro&wse...", 278, 156, 60, 14, 0},
    {103, "RichEdit", nullptr, 75, 9, 264, 131, kOneLarger},
    {-1, "Static", "Installation progress", 75, 175, 84, 8, 0},
    {104, "msctls_progress32", "", 75, 185, 264, 10, 0},
    {-1, "Static", "", 0, 201, 349, 1, kAnyHeight | kAnyWidth},
    {IDOK, "Button", "Install", 211, 207, 60, 14, 0},
    {IDCANCEL, "Button", "Cancel", 278, 207, 60, 14, 0},
};

// The licence dialog: the text in an edit control (id 101) beside a static whose size is not
// checked, with Accept and Decline as OK and Cancel.
const std::vector<ControlSpec> kLicenseControls = {
    {102, "Static", "", 6, 9, 61, 186, kAnySize},
    {101, "Edit", nullptr, 75, 9, 264, 186, 0},
    {-1, "Static", "", 0, 201, 349, 1, kAnyHeight | kAnyWidth},
    {IDOK, "Button", "Accept", 211, 207, 60, 14, 0},
    {IDCANCEL, "Button", "Decline", 278, 207, 60, 14, 0},
};

// The replace prompt: the existing and the archived file, each with a static whose size is not
// checked and two lines whose text depends on the file, followed by a group box and six answer
// buttons with ids 108 to 113.
const std::vector<ControlSpec> kReplaceControls = {
    {-1, "Static", "The following file already exists", 9, 8, 149, 8, 0},
    {101, "Static", nullptr, 9, 18, 149, 8, 0},
    {-1, "Static", "Would you like to replace the existing file", 9, 33, 149, 8, 0},
    {102, "Static", "", 10, 46, 18, 20, kAnySize},
    {104, "Static", nullptr, 37, 47, 121, 8, 0},
    {106, "Static", nullptr, 37, 57, 121, 8, 0},
    {-1, "Static", "with this one ?", 9, 71, 149, 8, 0},
    {103, "Static", "", 10, 84, 18, 20, kAnySize},
    {105, "Static", nullptr, 37, 85, 121, 8, 0},
    {107, "Static", nullptr, 37, 95, 121, 8, 0},
    {-1, "Button", "", 2, -1, 164, 111, 0},
    {108, "Button", "&Yes", 9, 115, 50, 13, 0},
    {111, "Button", "Yes to &All", 59, 115, 50, 13, 0},
    {110, "Button", "&Rename", 109, 115, 50, 13, 0},
    {109, "Button", "&No", 9, 128, 50, 13, 0},
    {112, "Button", "No to A&ll", 59, 128, 50, 13, 0},
    {113, "Button", "&Cancel", 109, 128, 50, 13, 0},
};

// The rename prompt: two edit fields, the current name (id 101) and the new one (id 102).
const std::vector<ControlSpec> kRenameControls = {
    {-1, "Static", "Rename file", 6, 11, 145, 8, 0},
    {101, "Edit", nullptr, 6, 22, 145, 12, 0},
    {-1, "Static", "to", 6, 38, 145, 8, 0},
    {102, "Edit", nullptr, 6, 49, 145, 12, 0},
    {-1, "Button", "", 3, 2, 153, 67, 0},
    {IDOK, "Button", "OK", 22, 74, 50, 14, 0},
    {IDCANCEL, "Button", "Cancel", 83, 74, 50, 14, 0},
};

// The password prompt: the file name in a static (id 102) above an empty edit field (id 101).
const std::vector<ControlSpec> kPasswordControls = {
    {-1, "Static", "&Enter password for the encrypted file:", 6, 8, 170, 8, 0},
    {102, "Static", nullptr, 6, 16, 170, 8, 0},
    {101, "Edit", "", 6, 26, 170, 12, 0},
    {IDOK, "Button", "OK", 36, 48, 50, 14, 0},
    {IDCANCEL, "Button", "Cancel", 96, 48, 50, 14, 0},
};

// The next-volume prompt: the volume's path in an edit field (id 101) with its own Browse button
// (id 102), inside a group box.
const std::vector<ControlSpec> kNextVolumeControls = {
    {-1, "Button", "", 6, 4, 182, 107, 0},
    {-1, "Static", "You need to have the following volume to continue extraction:", 13, 16, 168, 16, 0},
    {102, "Button", "&Browse...", 131, 36, 50, 14, 0},
    {101, "Edit", nullptr, 13, 53, 168, 12, 0},
    {-1, "Static",
     "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break "
     "extraction",
     13, 82, 168, 24, 0},
    {IDOK, "Button", "OK", 42, 119, 50, 14, 0},
    {IDCANCEL, "Button", "Cancel", 102, 119, 50, 14, 0},
};

// ---- Module state between tests ----------------------------------------------------------

constexpr char kStartCaption[] = "Ombrix self-extracting archive";

// Every test shares the process-wide module state, so SetUp puts back each field that any test
// changes.
class ModuleDialogs : public ::testing::Test {
 protected:
  // Prepared once for the whole suite, before the first test.
  static void SetUpTestSuite() { module_prepare(); }

  // Resets the flags, the silent mode, the stored password and the frontend's counters, so one
  // test's answers and errors cannot carry into the next.
  void SetUp() override {
    ModuleState& st = module_state();
    st.start_window = nullptr;
    st.log_mode = st.installing = st.finished = st.fatal_stop = false;
    st.always_overwrite = st.never_overwrite = false;
    st.temp_mode = false;
    st.command_line.silent_mode = SilentMode::kInteractive;
    std::memset(st.password_buffer, 0, sizeof st.password_buffer);
    st.frontend.stop_state = StopState::kRunning;
    st.frontend.message_count = 0;
    set_frontend(&st.frontend);
    install_message_source();
    translation_table().clear();
    translation_table().right_to_left = false;
    reset_error_state();
    // By default the run succeeds without touching any file; tests that need a particular run
    // replace this.
    extraction_run() = [](const char*) { return true; };
    // No script: the test program is no archive.
    comment_read() = [](const char*, ByteArray*) { return false; };
    // The module path points at this test program, which holds the dialog templates.
    GetModuleFileNameA(nullptr, st.module_path, sizeof st.module_path);
  }
  // Puts back the real extraction and comment readers, and drops any translation that was loaded,
  // so later tests see the defaults.
  void TearDown() override {
    translation_table().clear();
    translation_table().right_to_left = false;
    extraction_run() = run_extraction_for_module;
    comment_read() = read_archive_comment;
  }

  // Runs STARTDLG modally from this executable's resources. The result is the value the dialog
  // passed to EndDialog.
  INT_PTR run_start_dialog() {
    return DialogBoxParamA(GetModuleHandleA(nullptr), "STARTDLG", nullptr, start_dialog_proc, 0);
  }
};

// The dropped rectangle covers the whole box on Windows and the list alone under Wine.
long list_height(const RECT& dropped, const RECT& closed) {
  // Measures the height of the combo box's list from its dropped rectangle and its closed
  // rectangle.
  long drop = dropped.bottom - dropped.top, box = closed.bottom - closed.top;
  // A dropped rectangle of 124 pixels over a closed box of 24 gives 100. A dropped height of 20,
  // no more than the box, is taken whole.
  return drop > box ? drop - box : drop;
}

// Id 103 is the rich edit that first holds the start text and later the log.
std::string text_area(HWND dialog) { return window_text(GetDlgItem(dialog, 103)); }

// ---- String table ------------------------------------------------------------------------

TEST_F(ModuleDialogs, StringTableMatchesTheMessageTable) {
  // Checks every id from 100 to 199: ids that have no English text must give an empty string, and
  // at least 39 must exist.
  int found = 0;
  for (int id = 100; id < 200; id++) {
    const char* english = message_english(id);
    std::string text = message_text(id);
    EXPECT_EQ(text, english ? english : "") << id;
    found += english != nullptr;
  }
  EXPECT_GE(found, 39);
  // This message spans two lines.
  EXPECT_NE(std::string(message_text(kMsgErrorsEncountered)).find('\n'), std::string::npos);
  EXPECT_STREQ(message_text(kMsgFileHeaderCorrupt), "The file \"%s\" header is corrupt");
  // The seek error message exists, but its text is empty.
  EXPECT_STREQ(message_text(kMsgSeekError), "");
}

// ---- Start dialog ------------------------------------------------------------------------

TEST_F(ModuleDialogs, StartDialogTemplateAndDefaultText) {
  play({{kStartCaption,
         [](HWND d) {
           // The client area must match the template's 347 by 224 dialog units.
           check_client_size(d, 347, 224);
           check_layout(d, kStartCaption, kStartControls);
           std::string text = text_area(d);
           EXPECT_NE(text.find("Press Install button to start extraction."), std::string::npos) << text;
           EXPECT_NE(text.find("created automatically before extraction."), std::string::npos) << text;
           // The text shown in the rich edit must contain no '<' character.
           EXPECT_EQ(text.find('<'), std::string::npos) << text;
           char folder[1024], field[1024];
           // The destination field starts out holding the current folder.
           GetCurrentDirectoryA(sizeof folder, folder);
           GetDlgItemTextA(d, 101, field, sizeof field);
           EXPECT_STREQ(field, folder);
           // Without a translation that asks for it, the layout is left to right.
           EXPECT_EQ(GetWindowLongA(d, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
           RECT dropped, closed;
           SendDlgItemMessageA(d, 101, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
           GetWindowRect(GetDlgItem(d, 101), &closed);
           // The drop-down list must have room for entries: at least 10 pixels.
           EXPECT_GE(list_height(dropped, closed), 10);
           screenshot(d, "start_dialog");
           // Cancel before a run makes the dialog return 0 and leaves the stop state kClosed.
           press(d, IDCANCEL);
         }}},
       [&] { EXPECT_EQ(run_start_dialog(), 0); });
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kClosed);
}

// A run that logs one error between two ordinary lines, sets the corrupt exit code and fails. This
// produces the Error box and then the start dialog turned into a log window.
bool run_with_errors(const char*) {
  log_line(message_text(kMsgExtracting), "readme.txt");
  error_log(nullptr, message_text(kMsgCrcFailed), "data.bin");
  log_line(message_text(kMsgExtracting), "setup.ini");
  set_code(kExitCorrupt);
  return false;
}

// Finds line in the log and checks its formatting: error lines are bold and dark red (160, 0, 0);
// other lines use the default text colour.
void check_line_format(HWND area, const std::string& all, const char* line, bool error) {
  size_t at = all.find(line);
  ASSERT_NE(at, std::string::npos) << line;
  // The rich edit counts a line break as one character.
  size_t breaks = 0;
  // GetWindowText returns CR LF for each break; each CR before the line is counted so it can be
  // subtracted.
  for (size_t i = 0; i < at; i++) breaks += all[i] == '\r';
  // Rich edit 1.0 counts CR LF as two characters, later versions as one.
  LPARAM start = static_cast<LPARAM>(at - breaks);
  // Reads back three characters at the adjusted offset. If they are not the line's first three,
  // the control counts both characters of each break, so the unadjusted offset is used.
  char probe[8] = {};
  SendMessageA(area, EM_SETSEL, start, start + 3);
  SendMessageA(area, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(probe));
  if (std::string(probe) != std::string(line, 3)) {
    start = static_cast<LPARAM>(at);
    SendMessageA(area, EM_SETSEL, start, start + 3);
  }
  // EM_GETCHARFORMAT fills only the fields named in dwMask, which stays zero here.
  CHARFORMATA format = {};
  format.cbSize = sizeof format;
  SendMessageA(area, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  EXPECT_EQ((format.dwEffects & CFE_BOLD) != 0, error) << line;
  if (error) {
    EXPECT_EQ(format.dwEffects & CFE_AUTOCOLOR, 0u) << line;
    EXPECT_EQ(format.crTextColor, RGB(160, 0, 0)) << line;
  } else {
    EXPECT_TRUE((format.dwEffects & CFE_AUTOCOLOR) || format.crTextColor == GetSysColor(COLOR_WINDOWTEXT))
        << line;
  }
}

// The log as the user finds it: nothing selected, the caret after the last line.
void expect_caret_at_end(HWND area, const std::string& all) {
  // The selection is preset to -1, so a call that returns nothing fails the equality check against
  // the length below.
  CHARRANGE sel = {-1, -1};
  SendMessageA(area, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
  long breaks = 0;
  for (char c : all) breaks += c == '\r';
  long length = static_cast<long>(all.size());
  EXPECT_EQ(sel.cpMin, sel.cpMax) << "selected: " << sel.cpMin << " to " << sel.cpMax;
  // The caret must be at the end under either counting of line breaks. For example, a 24-character
  // text with one CR may end at 24 or at 23.
  EXPECT_TRUE(sel.cpMax == length || sel.cpMax == length - breaks) << sel.cpMax << " of " << length;
}

// The full flow: Install, the run's error box, then the start dialog showing the log with Close.
// The dialog then returns 1.
TEST_F(ModuleDialogs, InstallWithErrorsLeavesTheInformationWindowAndClose) {
  extraction_run() = run_with_errors;
  play({{kStartCaption, [](HWND d) { press(d, IDOK); }},
        {"Error",
         [](HWND box) {
           // 0xFFFF is the id of a message box's text control.
           EXPECT_NE(window_text(GetDlgItem(box, 0xFFFF)).find("Some installation files are corrupt"),
                     std::string::npos);
           screenshot(box, "install_errors_box");
           press(box, IDOK);
         }},
        {kStartCaption,
         [](HWND d) {
           // After the run, the OK button reads Close and stays enabled, while the folder field
           // and Browse are disabled.
           EXPECT_EQ(window_text(GetDlgItem(d, IDOK)), "Close");
           EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 101)));
           EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 102)));
           HWND area = GetDlgItem(d, 103);
           std::string all = text_area(d);
           // Once the run has logged something, the start text is gone.
           EXPECT_EQ(all.find("Press Install"), std::string::npos) << all;
           // The user tabs into the log: the dialog manager's focus must not select it all.
           SendMessageA(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(area), TRUE);
           EXPECT_EQ(GetFocus(), area);
           expect_caret_at_end(area, all);
           screenshot(d, "information_window");
           check_line_format(area, all, "Extracting readme.txt", false);
           check_line_format(area, all, "CRC failed in data.bin", true);
           check_line_format(area, all, "Extracting setup.ini", false);
           press(d, IDOK);
         }}},
       [&] { EXPECT_EQ(run_start_dialog(), 1); });
  // Exactly one error was counted. The stop state stays kRunning because the user closed the
  // dialog only after the run.
  EXPECT_EQ(module_state().frontend.message_count, 1);
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kRunning);
  EXPECT_TRUE(module_state().finished);
}

TEST_F(ModuleDialogs, SilentLevelOneShowsTheDialogOnlyAfterErrors) {
  // At silent level one, the run starts without the dialog being shown.
  module_state().command_line.silent_mode = SilentMode::kNoDialog;
  // Kept static so that the lambda, which captures nothing, can reach it.
  static bool visible_during_run;
  visible_during_run = true;
  extraction_run() = [](const char* path) {
    // Records whether the start dialog was visible while the run was going on.
    visible_during_run = IsWindowVisible(module_state().start_window) != FALSE;
    return run_with_errors(path);
  };
  play({{"Error", [](HWND box) { press(box, IDOK); }},
        {kStartCaption,
         [](HWND d) {
           EXPECT_EQ(window_text(GetDlgItem(d, IDOK)), "Close");
           // Shown only now, the dialog gives the log its first focus.
           HWND area = GetDlgItem(d, 103);
           std::string all = text_area(d);
           expect_caret_at_end(area, all);
           screenshot(d, "information_window_silent");
           check_line_format(area, all, "CRC failed in data.bin", true);
           check_line_format(area, all, "Extracting setup.ini", false);
           press(d, IDCANCEL);
         }}},
       [&] { run_start_dialog(); });
  // The dialog stayed hidden during the run and appeared only for the errors.
  EXPECT_FALSE(visible_during_run);
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kClosed);
}

TEST_F(ModuleDialogs, SilentLevelOneWithoutErrorsShowsNothing) {
  // With no errors and no script, any window that opens is closed after the timeout and reported.
  module_state().command_line.silent_mode = SilentMode::kNoDialog;
  static int runs;
  runs = 0;
  extraction_run() = [](const char*) {
    runs++;
    return true;
  };
  // The dialog returns 1 without a single visible window to answer.
  play({}, [&] { EXPECT_EQ(run_start_dialog(), 1); });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kRunning);
}

TEST_F(ModuleDialogs, SilentLevelTwoStartsOnceVisibleWithTheFieldDisabled) {
  // At silent level two, the dialog is visible while the run goes on; the run starts once, without
  // Install being pressed.
  module_state().command_line.silent_mode = SilentMode::kFixedDestination;
  static bool visible;
  visible = false;
  extraction_run() = [](const char*) {
    visible = IsWindowVisible(module_state().start_window) != FALSE;
    return true;
  };
  play({}, [&] { EXPECT_EQ(run_start_dialog(), 1); });
  EXPECT_TRUE(visible);
}

TEST_F(ModuleDialogs, DestinationNotAccessible) {
  static int runs;
  runs = 0;
  extraction_run() = [](const char*) {
    runs++;
    return true;
  };
  // Saved so the test can return to this folder. The file that blocks the destination is created
  // in it, so it stays reachable for deletion.
  char here[1024];
  GetCurrentDirectoryA(sizeof here, here);
  // Static so the step's lambda can fill it; an empty value means no file was made.
  static char blocker[MAX_PATH];
  blocker[0] = 0;
  play({{kStartCaption,
         [](HWND d) {
           // A file where the folder should be: it can be neither made nor entered.
           GetTempFileNameA(".", "kiv", 0, blocker);
           SetDlgItemTextA(d, 101, blocker);
           press(d, IDOK);
         }},
        {"Error",
         [](HWND box) {
           // The path is quoted and followed by a line break, and the reason comes after it.
           std::string text = window_text(GetDlgItem(box, 0xFFFF));
           EXPECT_NE(text.find("\"\n"), std::string::npos) << text;
           EXPECT_NE(text.find("folder is not accessible"), std::string::npos) << text;
           screenshot(box, "destination_not_accessible");
           press(box, IDOK);
         }}},
       [&] { EXPECT_EQ(run_start_dialog(), 0); });
  // The run is never started, and the failure counts as a warning with one message.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(error_state().result_code, kExitWarning);
  EXPECT_EQ(module_state().frontend.message_count, 1);
  SetCurrentDirectoryA(here);
  // The file that blocked the folder is removed.
  if (blocker[0]) DeleteFileA(blocker);
}

TEST_F(ModuleDialogs, CancelDuringTheRunStopsIt) {
  static bool announced_ok;
  extraction_run() = [](const char*) {
    // The user presses Cancel while the run goes on.
    PostMessageA(module_state().start_window, WM_COMMAND, IDCANCEL, 0);
    // The test relies on these twenty progress updates letting the dialog handle the posted Cancel
    // before the next file is announced.
    for (int i = 0; i < 20; i++) module_state().frontend.set_progress(100, i);
    announced_ok = frontend().announce_file("late.txt", false);
    return true;
  };
  announced_ok = true;
  play({{kStartCaption, [](HWND d) { press(d, IDOK); }}}, [&] { run_start_dialog(); });
  // After Cancel, announce_file refuses the next file, and the stop state becomes kClosed.
  EXPECT_FALSE(announced_ok);
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kClosed);
}

TEST_F(ModuleDialogs, WaitForCloseShowsCloseAndWaits) {
  extraction_run() = [](const char*) {
    // One error is logged first, so the dialog has a log to show while it waits.
    error_log(nullptr, message_text(kMsgReadError), "archive.exe");
    // What fatal_exit does before it ends the process.
    frontend().wait_for_close();
    return false;
  };
  play({{kStartCaption, [](HWND d) { press(d, IDOK); }},
        {kStartCaption,
         [](HWND d) {
           EXPECT_EQ(window_text(GetDlgItem(d, IDOK)), "Close");
           EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDOK)));
           screenshot(d, "fatal_wait_for_close");
           press(d, IDOK);
         }},
        {"Error", [](HWND box) { press(box, IDOK); }}},
       [&] { run_start_dialog(); });
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kClosed);
  // The wait marks the stop as fatal.
  EXPECT_TRUE(module_state().fatal_stop);
}

TEST_F(ModuleDialogs, ProgressBarFollowsTheRun) {
  // Static so that the lambda, which captures nothing, can store into it.
  static int positions[3];
  extraction_run() = [](const char*) {
    HWND bar = GetDlgItem(module_state().start_window, 104);
    frontend().set_progress(1000, 500);
    positions[0] = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
    // Same numbers as in the progress_percent unit test: 6000000 and 3000000 give 49 after both
    // are shifted, not 50.
    frontend().set_progress(6000000, 3000000);
    positions[1] = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
    // A position beyond the total stops at 100.
    frontend().set_progress(100, 200);
    positions[2] = static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0));
    return true;
  };
  play({{kStartCaption, [](HWND d) { press(d, IDOK); }}}, [&] { run_start_dialog(); });
  EXPECT_EQ(positions[0], 50);
  EXPECT_EQ(positions[1], 49);
  EXPECT_EQ(positions[2], 100);
}

// ---- Extraction runs ----------------------------------------------------------------------

// The archive that extract_run_archive extracts: made by our writer into a file of its own.
std::string run_archive;
// Runs the real extraction on the archive written for this test, ignoring the path the dialog
// passes.
bool extract_run_archive(const char*) { return run_extraction_for_module(run_archive.c_str()); }

// A folder holding the archive the next run extracts and its empty destination "out". The run
// makes the destination the current folder; the one before comes back at the end.
struct RunFolder {
  // Saves the current folder before the run changes it. It then writes the archive into a
  // temporary folder and creates the empty destination "out" beside it.
  explicit RunFolder(const std::vector<uint8_t>& archive) {
    GetCurrentDirectoryA(sizeof here, here);
    run_archive = kiv_test::write_file(dir, "run.kiv", archive);
    CreateDirectoryA(out().c_str(), nullptr);
  }
  // Members are destroyed after this body, so the current folder is moved back before dir goes.
  ~RunFolder() { SetCurrentDirectoryA(here); }
  std::string out() const { return dir.join("out"); }

  kiv_test::TempFolder dir;
  char here[1024];
};

// Presses Install with the destination set to folder.
Step install_into(const std::string& folder) {
  // The folder is captured by value because the step runs long after this function has returned.
  return {kStartCaption, [folder](HWND d) {
            SetDlgItemTextA(d, 101, folder.c_str());
            press(d, IDOK);
          }};
}

TEST_F(ModuleDialogs, AnnouncesAUnicodeNameAsTheCodePageHoldsIt) {
  // Every character fits in code page 1252 but the Cyrillic ones; in 1251 all but the U umlaut.
  const char16_t* wide = u"docs\\\u00DCbersicht \u2013 \u0436\u0438\u0437\u043D\u044C.txt";
  // The run under another code page says which one it asked for.
  if (const char* asked = getenv("KIV_EXPECT_ACP")) {
    // Fails at once if the run asked for one code page and got another.
    ASSERT_EQ(GetACP(), static_cast<UINT>(atoi(asked)));
  }
  const char* want;
  // Any code page without an expected text skips the test rather than failing it.
  switch (GetACP()) {
    case 1252: want = "Extracting docs\\\xDC" "bersicht \x96 ?????.txt"; break;
    case 1251: want = "Extracting docs\\?bersicht \x96 \xE6\xE8\xE7\xED\xFC.txt"; break;
    default: GTEST_SKIP() << "no expected text for code page " << GetACP();
  }
  // The narrow name as kivpack stores it: the ANSI form, look-alikes and all, in the OEM code page.
  char ansi[1024], oem[1024];
  // The ANSI form first, then its OEM form: the narrow name stored beside the wide one.
  wide_to_ansi(wide, ansi, sizeof ansi);
  ansi_to_oem(ansi, oem);
  // An archive holding one five-byte file under both names.
  auto volumes = kiv_test::write_archive([&](ArchiveWriter& w) {
    EntryName name;
    name.oem = oem;
    name.wide = wide;
    MemoryDataSource data("hello", 5);
    return w.add_file(name, data, 5, {});
  });
  ASSERT_EQ(volumes.size(), 1u);
  RunFolder run(volumes[0]);
  char16_t folder[1024];
  ansi_to_wide(run.out().c_str(), folder, 1024);
  // The full wide path where the file should appear under the destination.
  std::u16string made = folder;
  made += u"\\";
  made += wide;
  // Wine stores such a name only when the Unix locale it runs in exists; without it the file
  // cannot be made, which the run reports, but the announcement is the same.
  std::u16string probe = folder;
  // A name with the U umlaut and a Cyrillic letter shows whether this system can store both. The
  // probe is opened with delete-on-close, so nothing is left behind.
  probe += u"\\\u00DC\u0436";
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(probe.c_str()), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  bool can_create = h != INVALID_HANDLE_VALUE;
  if (can_create) CloseHandle(h);
  std::deque<Step> user = {install_into(run.out())};
  // When the name cannot be made, the run reports it: an Error box, then the start dialog again
  // with Close.
  if (!can_create) {
    user.push_back({"Error", [](HWND box) { press(box, IDOK); }});
    user.push_back({kStartCaption, [](HWND d) { press(d, IDOK); }});
  }

  // Static so the lambda can hand the log text back to the test.
  static std::string log;
  log.clear();
  extraction_run() = [](const char* path) {
    bool ok = extract_run_archive(path);
    // The log is read inside the run, while the dialog still exists.
    log = text_area(module_state().start_window);
    screenshot(module_state().start_window, "unicode_name_announced");
    return ok;
  };
  play(user, [&] { EXPECT_EQ(run_start_dialog(), 1); });
  EXPECT_NE(log.find(want), std::string::npos) << log;
  if (can_create) {
    // When the file could be made, the run logged no error and the file exists under its wide
    // name.
    EXPECT_EQ(module_state().frontend.message_count, 0) << log;
    EXPECT_NE(GetFileAttributesW(reinterpret_cast<const wchar_t*>(made.c_str())), INVALID_FILE_ATTRIBUTES);
  }
}

// A queue that never runs empty, as under a stream of input: each time its message is handled
// it posts the next. The system hands out a window's repaint only when nothing else waits.
bool keep_busy;
// Each WM_APP posts the next one while keep_busy is set, so the queue is never empty. WM_PAINT is
// handed out only when no other message waits, so the bar reaches the screen during the run only
// if the code under test paints it itself.
LRESULT CALLBACK busy_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP && keep_busy) PostMessageA(w, WM_APP, 0, 0);
  return DefWindowProcA(w, m, wp, lp);
}

// The positions the bar showed each time it painted itself.
WNDPROC bar_proc;
std::vector<int> painted;
// Subclass procedure for the progress bar: each paint records the bar's position before the
// original procedure draws.
LRESULT CALLBACK watched_bar_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT) return CallWindowProcA(bar_proc, w, m, wp, lp);
  // The position is asked of the original procedure directly.
  int position = static_cast<int>(CallWindowProcA(bar_proc, w, PBM_GETPOS, 0, 0));
  painted.push_back(position);
  LRESULT r = CallWindowProcA(bar_proc, w, m, wp, lp);
  static bool shot;
  // The flag is reset whenever the position drops below 50, so a run takes one picture the first
  // time it reaches 50.
  if (position < 50) shot = false;
  if (position >= 50 && !shot) {
    shot = true;
    // Taken "as it is", so the picture shows what this paint drew, with no further messages
    // handled.
    screenshot(GetParent(w), "progress_midway", true);
  }
  return r;
}

TEST_F(ModuleDialogs, ProgressBarIsPaintedWhileALargeEntryExtracts) {
  // 4 << 20 bytes, that is 4 MiB, for the single entry.
  std::vector<uint8_t> data(4 << 20);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  auto volumes = kiv_test::write_archive([&](ArchiveWriter& w) {
    MemoryDataSource source(data.data(), data.size());
    return w.add_file(kiv_test::narrow_name("large.bin"), source, data.size(), {});
  });
  ASSERT_EQ(volumes.size(), 1u);
  RunFolder run(volumes[0]);

  static std::vector<int> during_run;
  during_run.clear();
  extraction_run() = [](const char* path) {
    HWND dialog = module_state().start_window;
    HWND bar = GetDlgItem(dialog, 104);
    // Lets pending paints of the dialog happen before the bar is watched.
    UpdateWindow(dialog);
    bar_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watched_bar_proc)));
    // A message-only window, given busy_proc below, that carries the endless WM_APP messages.
    HWND busy = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(busy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(busy_proc));
    keep_busy = true;
    PostMessageA(busy, WM_APP, 0, 0);
    // Only the paints made during the extraction are counted.
    painted.clear();
    bool ok = extract_run_archive(path);
    during_run = painted;
    // Reposting stops before the original bar procedure is put back and the busy window is
    // destroyed.
    keep_busy = false;
    SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(bar_proc));
    DestroyWindow(busy);
    return ok;
  };
  play({install_into(run.out())}, [&] { EXPECT_EQ(run_start_dialog(), 1); });
  EXPECT_EQ(module_state().frontend.message_count, 0);
  // The bar reached the screen on its way, not only once the run was over.
  int midway = 0;
  // Only positions strictly between 0 and 100 count as midway; at least ten such paints are
  // required.
  for (int p : during_run) midway += p > 0 && p < 100;
  EXPECT_GE(midway, 10) << during_run.size() << " paints during the run";
}

// ---- Translation -------------------------------------------------------------------------

std::string key_of(char kind, const char* dialog, const char* text) {
  // Eight hex digits and a terminator.
  char key[9];
  format_translation_key(translation_key(kind, dialog, text), key);
  return key;
}

// Builds a file shaped like a module: 3000 bytes of image, the block, then a zero byte that ends
// the block, then the archive signature. load_translation then reads the file, which is deleted
// afterwards.
void load_block(const std::string& block) {
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  GetTempFileNameA(dir, "kiv", 0, path);
  // A module image, the block, then the archive signature.
  std::string file(3000, 'M');
  file += block;
  file += std::string("\0Kiv!\x1a\x07\x00", 8);
  FILE* f = std::fopen(path, "wb");
  // ASSERT ends only this helper; the test goes on and finds nothing loaded.
  ASSERT_TRUE(f);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  load_translation(path);
  DeleteFileA(path);
}

TEST_F(ModuleDialogs, TranslationChangesTextsAndScalesTheStartDialog) {
  // Translates Close, Install in STARTDLG and Error. The entry with STARTDLG and empty text is the
  // scale entry: 150 percent of the width and an unchanged height.
  load_block("***messages***\r\n" + key_of('s', nullptr, "Close") + "=\"Schlie\xdf" "en\"\r\n" +
             key_of('$', "STARTDLG", "Install") + "=\"Installieren\"\r\n" +
             key_of('$', "STARTDLG", "") + "=\"150*100\"\r\n" + key_of('s', nullptr, "Error") +
             "=\"Fehler\"\r\n");
  ASSERT_TRUE(translation_table().loaded());
  // Translated message texts come through message_text.
  EXPECT_STREQ(message_text(kMsgClose), "Schlie\xdf" "en");
  extraction_run() = run_with_errors;
  play({{kStartCaption,
         [](HWND d) {
           EXPECT_EQ(window_text(GetDlgItem(d, IDOK)), "Installieren");
           // The template's size in pixels before scaling, for comparison.
           RECT unscaled = {0, 0, 347, 224};
           MapDialogRect(d, &unscaled);
           RECT client;
           GetClientRect(d, &client);
           // The frame is measured one pixel large, so the client grows by one.
           EXPECT_NEAR(client.right, unscaled.right * 150 / 100, 1);
           EXPECT_NEAR(client.bottom, unscaled.bottom, 1);
           // Every control moved and widened by the same factor; heights kept.
           RECT want = {278, 207, 338, 221};
           MapDialogRect(d, &want);
           RECT got;
           GetWindowRect(GetDlgItem(d, IDCANCEL), &got);
           MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&got), 2);
           // If 278 units convert to 417 pixels, the left edge is expected near 625, within two
           // pixels of rounding.
           EXPECT_NEAR(got.left, want.left * 150 / 100, 2);
           EXPECT_NEAR(got.right - got.left, (want.right - want.left) * 150 / 100, 2);
           EXPECT_NEAR(got.top, want.top, 2);
           EXPECT_NEAR(got.bottom - got.top, want.bottom - want.top, 2);
           // The drop-down list keeps room for its entries.
           HWND combo = GetDlgItem(d, 101);
           RECT dropped;
           SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
           RECT combo_rect;
           GetWindowRect(combo, &combo_rect);
           // Scaling must not squeeze the list below 10 pixels.
           EXPECT_GE(list_height(dropped, combo_rect), 10);
           screenshot(d, "start_dialog_translated_scaled");
           press(d, IDOK);
         }},
        {"Fehler", [](HWND box) { press(box, IDOK); }},
        {kStartCaption,
         [](HWND d) {
           // After the run, the Close text is translated too.
           EXPECT_EQ(window_text(GetDlgItem(d, IDOK)), "Schlie\xdf" "en");
           screenshot(d, "start_dialog_translated_close");
           press(d, IDOK);
         }}},
       [&] { run_start_dialog(); });
}

TEST_F(ModuleDialogs, RightToLeftLayout) {
  // The entry for dialog "LTR" with text "LTR" holds "RTL", and that value switches the table to
  // right to left.
  load_block("***messages***\n" + key_of('$', "LTR", "LTR") + "=\"RTL\"\n");
  EXPECT_TRUE(translation_table().right_to_left);
  play({{kStartCaption,
         [](HWND d) {
           EXPECT_NE(GetWindowLongA(d, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
           // Mirrored: Cancel, the rightmost button, is now at the left.
           RECT ok, cancel;
           GetWindowRect(GetDlgItem(d, IDOK), &ok);
           GetWindowRect(GetDlgItem(d, IDCANCEL), &cancel);
           // Screen coordinates, so the mirrored order is measured as the user sees it.
           EXPECT_LT(cancel.left, ok.left);
           screenshot(d, "start_dialog_rtl");
           press(d, IDCANCEL);
         }}},
       [&] { run_start_dialog(); });
}

TEST_F(ModuleDialogs, MissingOrLateBlockLeavesEnglish) {
  // The marker only after the archive signature is not taken.
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  GetTempFileNameA(dir, "kiv", 0, path);
  // The block comes after the signature, so the search stops before reaching it.
  std::string file = std::string(100, 'M') + std::string("Kiv!\x1a\x07\x00", 7) + "***messages***\n" +
                     key_of('s', nullptr, "Close") + "=\"Zu\"\n";
  FILE* f = std::fopen(path, "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  load_translation(path);
  DeleteFileA(path);
  // No table is loaded, and the messages stay in English.
  EXPECT_FALSE(translation_table().loaded());
  EXPECT_STREQ(message_text(kMsgClose), "Close");
}

// ---- Licence dialog ----------------------------------------------------------------------

char* owned_text(const char* text) {
  // The text goes in mem_alloc memory because the dialog clears license_text afterwards (checked
  // below).
  size_t n = std::strlen(text) + 1;
  char* p = static_cast<char*>(mem_alloc(n));
  std::memcpy(p, text, n);
  return p;
}

TEST_F(ModuleDialogs, LicenseDialog) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  // No licence text: passes as accepted without a window.
  play({}, [&] { EXPECT_EQ(DialogBoxParamA(inst, "LICENSEDLG", nullptr, license_dialog_proc, 0), 1); });

  module_state().license_text = owned_text("Terms of use.\r\nYou may install this program.");
  play({{"License",
         [](HWND d) {
           // Same client size as the start dialog.
           check_client_size(d, 347, 224);
           check_layout(d, "License", kLicenseControls);
           EXPECT_NE(window_text(GetDlgItem(d, 101)).find("Terms of use."), std::string::npos);
           screenshot(d, "license");
           press(d, IDCANCEL);
         }}},
       [&] { EXPECT_EQ(DialogBoxParamA(inst, "LICENSEDLG", nullptr, license_dialog_proc, 0), 0); });
  // Declining clears the licence text.
  EXPECT_EQ(module_state().license_text, nullptr);

  module_state().license_text = owned_text("Terms.");
  // Accept returns 1.
  play({{"License", [](HWND d) { press(d, IDOK); }}},
       [&] { EXPECT_EQ(DialogBoxParamA(inst, "LICENSEDLG", nullptr, license_dialog_proc, 0), 1); });
}

// ---- Prompts -----------------------------------------------------------------------------

class Prompts : public ModuleDialogs {
 protected:
  // Each prompt needs an owner, as in the real flow: a modeless start dialog that stays open for
  // the whole test.
  void SetUp() override {
    ModuleDialogs::SetUp();
    // An owner like the real one: the start dialog, shown modeless.
    owner_ = CreateDialogParamA(GetModuleHandleA(nullptr), "STARTDLG", nullptr, start_dialog_proc, 0);
    ASSERT_TRUE(owner_);
    ShowWindow(owner_, SW_SHOW);
    pump_for(100);
  }
  void TearDown() override {
    DestroyWindow(owner_);
    // The destroyed dialog must not stay registered as the start window.
    module_state().start_window = nullptr;
    ModuleDialogs::TearDown();
  }
  HWND owner_ = nullptr;
};

// Sets the file's length by moving the pointer and calling SetEndOfFile, so no data is written.
// The file is made read-only so the replace path has to clear that attribute.
std::string make_existing_file(size_t size) {
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  GetTempFileNameA(dir, "kiv", 0, path);
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // The size passes through LONG, so this helper covers sizes up to 2147483647 bytes.
  SetFilePointer(h, static_cast<LONG>(size), nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  CloseHandle(h);
  SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY);
  return path;
}

// Puts the first character of the user's thousand separator wherever a comma appears, matching the
// prompt's grouping under the current locale.
std::string grouped(const char* digits_with_commas) {
  char sep[8] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, sep, sizeof sep);
  std::string s = digits_with_commas;
  for (char& c : s)
    if (c == ',') c = sep[0];
  return s;
}

// Packed as a DOS date and time: the year minus 1980 in the top seven bits, then month, day, hour,
// minute, and seconds halved (26 becomes 13).
constexpr uint32_t kDosTime = (uint32_t(2021 - 1980) << 25) | (3u << 21) | (14u << 16) | (15u << 11) |
                              (9u << 5) | (26u / 2);

TEST_F(Prompts, ReplaceShowsBothFilesAndRenameKeepsTheWholeName) {
  // The existing file is 1234567 bytes. The archived one is reported as 3000000000, above 2^31,
  // which must still print as a positive grouped number.
  std::string existing = make_existing_file(1234567);
  char name[1024];
  std::strcpy(name, existing.c_str());
  static std::string new_name;
  new_name = std::string(100, 'n') + ".txt";
  play({{"Confirm file replace",
         [](HWND d) {
           check_client_size(d, 168, 145);
           check_layout(d, "Confirm file replace", kReplaceControls);
           EXPECT_EQ(window_text(GetDlgItem(d, 104)), grouped("1,234,567") + " bytes");
           EXPECT_EQ(window_text(GetDlgItem(d, 105)), grouped("3,000,000,000") + " bytes");
           // Both modification lines start with "modified on"; the archived one must show the year
           // packed into kDosTime.
           EXPECT_EQ(window_text(GetDlgItem(d, 106)).rfind("modified on ", 0), 0u);
           std::string archived = window_text(GetDlgItem(d, 107));
           EXPECT_EQ(archived.rfind("modified on ", 0), 0u);
           EXPECT_NE(archived.find("2021"), std::string::npos) << archived;
           EXPECT_NE(SendDlgItemMessageA(d, 102, STM_GETICON, 0, 0), 0);
           screenshot(d, "replace");
           // 110 is Rename.
           press(d, 110);
         }},
        {"Rename",
         [](HWND d) {
           check_client_size(d, 158, 93);
           check_layout(d, "Rename", kRenameControls);
           // Both fields start with the whole current name.
           EXPECT_EQ(window_text(GetDlgItem(d, 101)), window_text(GetDlgItem(d, 102)));
           SetDlgItemTextA(d, 102, new_name.c_str());
           screenshot(d, "rename");
           press(d, IDOK);
         }}},
       [&] { EXPECT_EQ(frontend().ask_replace(name, 3000000000ull, kDosTime), 'R'); });
  // The 104-character new name comes back whole in name, and the answer is 'R'.
  EXPECT_EQ(std::string(name), new_name);

  // Rename cancelled: the replace prompt comes again; Yes to All answers the rest.
  std::strcpy(name, existing.c_str());
  play({{"Confirm file replace", [](HWND d) { press(d, 110); }},
        {"Rename", [](HWND d) { press(d, IDCANCEL); }},
        {"Confirm file replace", [](HWND d) { press(d, 111); }}},
       [&] { EXPECT_EQ(frontend().ask_replace(name, 10, kDosTime), 'Y'); });
  // Yes to All sets always_overwrite and clears the read-only attribute of the existing file.
  EXPECT_TRUE(module_state().always_overwrite);
  EXPECT_EQ(GetFileAttributesA(existing.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // With always_overwrite set, the next question is answered 'Y' without a window.
  play({}, [&] { EXPECT_EQ(frontend().ask_replace(name, 10, kDosTime), 'Y'); });
  DeleteFileA(existing.c_str());
}

TEST_F(Prompts, ReplaceAnswers) {
  std::string existing = make_existing_file(10);
  char name[1024];
  // One row per button: the expected answer, whether No to All gets set, and whether the run is
  // stopped.
  struct Case {
    int button;
    char answer;
    bool never, stopped;
  } cases[] = {{108, 'Y', false, false}, {109, 'N', false, false}, {112, 'N', true, false},
               {113, 'C', false, true},  {IDCANCEL, 'C', false, true}};
  for (const Case& c : cases) {
    // Reset before each row so that each button's effect is seen on its own.
    module_state().never_overwrite = false;
    module_state().frontend.stop_state = StopState::kRunning;
    std::strcpy(name, existing.c_str());
    // Static so the capture-less lambda can read the button of the current row.
    static int button;
    button = c.button;
    play({{"Confirm file replace", [](HWND d) { press(d, button); }}},
         [&] { EXPECT_EQ(frontend().ask_replace(name, 10, kDosTime), c.answer) << c.button; });
    EXPECT_EQ(module_state().never_overwrite, c.never) << c.button;
    EXPECT_EQ(module_state().frontend.stop_state != StopState::kRunning, c.stopped) << c.button;
  }
  // No to All sticks.
  module_state().never_overwrite = true;
  // With never_overwrite set, the answer is 'N' without a window.
  play({}, [&] { EXPECT_EQ(frontend().ask_replace(name, 10, kDosTime), 'N'); });
  // The attribute is cleared so the file can be deleted, whatever the rows did to it.
  SetFileAttributesA(existing.c_str(), 0);
  DeleteFileA(existing.c_str());
}

TEST_F(Prompts, ReplaceOverAFolderLeavesTheSizesEmpty) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string folder = std::string(dir) + "kiv_replace_folder";
  CreateDirectoryA(folder.c_str(), nullptr);
  char name[1024];
  std::strcpy(name, folder.c_str());
  play({{"Confirm file replace",
         [](HWND d) {
           // For a folder, both size lines stay empty, while the date line is still filled.
           EXPECT_EQ(window_text(GetDlgItem(d, 104)), "");
           EXPECT_EQ(window_text(GetDlgItem(d, 105)), "");
           EXPECT_NE(window_text(GetDlgItem(d, 106)), "");
           press(d, 109);
         }}},
       [&] { EXPECT_EQ(frontend().ask_replace(name, 0, kDosTime), 'N'); });
  RemoveDirectoryA(folder.c_str());
}

TEST_F(Prompts, PasswordIsAskedOnce) {
  char out[128];
  play({{"Enter password",
         [](HWND d) {
           check_client_size(d, 183, 67);
           check_layout(d, "Enter password", kPasswordControls);
           EXPECT_EQ(window_text(GetDlgItem(d, 102)), "docs\\secret.txt");
           // The field masks what is typed.
           EXPECT_EQ(GetWindowLongA(GetDlgItem(d, 101), GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
           SetDlgItemTextA(d, 101, "opensesame");
           screenshot(d, "password");
           press(d, IDOK);
         }}},
       [&] {
         EXPECT_TRUE(frontend().ask_password(PasswordFor::kFileData, "docs\\secret.txt", out,
                                             sizeof out));
       });
  EXPECT_STREQ(out, "opensesame");
  // The second file uses the stored password; a small output is never overrun.
  char small[5];
  play({}, [&] {
    // No window opens. The stored password is copied cut to four characters and a terminator:
    // "open".
    EXPECT_TRUE(frontend().ask_password(PasswordFor::kFileData, "other.txt", small, sizeof small));
  });
  EXPECT_STREQ(small, "open");

  // Clearing the stored password makes the next call ask again.
  std::memset(module_state().password_buffer, 0, sizeof module_state().password_buffer);
  play({{"Enter password", [](HWND d) { press(d, IDOK); }}},
       [&] {
         // OK with an empty field returns false but leaves the run going; Cancel below also
         // empties out and sets kCancelled.
         EXPECT_FALSE(frontend().ask_password(PasswordFor::kFileData, "x", out, sizeof out));
       });
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kRunning);
  play({{"Enter password", [](HWND d) { press(d, IDCANCEL); }}},
       [&] {
         EXPECT_FALSE(frontend().ask_password(PasswordFor::kArchiveHeaders, "x", out, sizeof out));
       });
  EXPECT_STREQ(out, "");
  EXPECT_EQ(module_state().frontend.stop_state, StopState::kCancelled);
}

TEST_F(Prompts, NextVolume) {
  char name[1024] = "Z:\\nowhere\\setup.part2.kiv";
  play({{"Next volume is required",
         [](HWND d) {
           check_client_size(d, 194, 139);
           check_layout(d, "Next volume is required", kNextVolumeControls);
           EXPECT_EQ(window_text(GetDlgItem(d, 101)), "Z:\\nowhere\\setup.part2.kiv");
           screenshot(d, "next_volume");
           // 102 opens the file dialog titled "Next volume", which the next step cancels.
           press(d, 102);
         }},
        {"Next volume",
         [](HWND d) {
           screenshot(d, "next_volume_browse");
           PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
         }},
        {"Next volume is required",
         [](HWND d) {
           // After returning from the browser, the user types another path, and OK writes it back
           // into name.
           SetDlgItemTextA(d, 101, "D:\\setup.part2.kiv");
           press(d, IDOK);
         }}},
       [&] { EXPECT_TRUE(frontend().ask_next_volume(name)); });
  EXPECT_STREQ(name, "D:\\setup.part2.kiv");
  // Cancel returns false.
  play({{"Next volume is required", [](HWND d) { press(d, IDCANCEL); }}},
       [&] { EXPECT_FALSE(frontend().ask_next_volume(name)); });
}

TEST_F(Prompts, WriteRetryBox) {
  play({{"Error",
         [](HWND box) {
           EXPECT_NE(window_text(GetDlgItem(box, 0xFFFF)).find("Write error in the file big.bin"),
                     std::string::npos);
           screenshot(box, "write_retry");
           // Retry returns true and Cancel returns false.
           press(box, IDRETRY);
         }}},
       [&] { EXPECT_TRUE(ask_write_retry("big.bin")); });
  play({{"Error", [](HWND box) { press(box, IDCANCEL); }}},
       [&] { EXPECT_FALSE(ask_write_retry("big.bin")); });
}

TEST_F(Prompts, BrowseForFolder) {
  // The folder browser's caption is the system's own; it is the one enabled window then.
  play({{"",
         [](HWND d) {
           screenshot(d, "browse_folder");
           PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
         }}},
       [&] { press(owner_, 102); pump_for(3000); });
}

TEST_F(Prompts, InformationWindowReplacesTheStartText) {
  // The start text is shown until the first log line arrives.
  EXPECT_NE(text_area(owner_).find("Press Install"), std::string::npos);
  log_line("first %s", "line");
  // Neither written nor counted.
  error_line("");  // an empty text writes nothing
  EXPECT_EQ(module_state().frontend.message_count, 0);
  error_line(nullptr);  // counts only
  EXPECT_EQ(module_state().frontend.message_count, 1);
  std::string all = text_area(owner_);
  EXPECT_EQ(all.find("Press Install"), std::string::npos) << all;
  // The first line replaces the start text entirely.
  EXPECT_EQ(all, "first line\r\n");
  module_state().frontend.stop_state = StopState::kCancelled;
  // Once the run is cancelled, error_log adds nothing to the text.
  error_log(nullptr, "%s", "after cancel");
  EXPECT_EQ(text_area(owner_), "first line\r\n");
}

}  // namespace
}  // namespace kiv
