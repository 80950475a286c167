// The Win32 side of the translation table: reading the block from the module file, message
// texts from the string resources, and dialog translation with scaling and right-to-left
// layout. Whatever fails leaves the texts untranslated; nothing is reported.
#include "app/gui/translation.h"

#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "platform/messages.h"

namespace kiv {

namespace {

// The single table shared by every function below; load_translation clears and refills it in
// place, and translation_table hands out a reference to it.
TranslationTable table;

// Size of the static buffer that carries each window text through translation; GetWindowTextA cuts
// longer texts to fit.
constexpr size_t kDialogText = 1024;
// Bounds the child walk in translate_dialog, so a sibling chain that neither ends nor returns to
// the first child still stops.
constexpr int kMaxChildren = 512;

// Reader callback for find_translation_block, with context as the open file handle. SetFilePointer
// gets only a LONG here, so negative positions and positions past 0x7FFFFFFF give 0 bytes. The
// loop repeats ReadFile until size bytes arrive or a call fails or returns nothing, so the result
// is the count actually read, which may be short near the end of the file.
int read_file_at(void* context, int64_t pos, uint8_t* buf, int size) {
  HANDLE file = static_cast<HANDLE>(context);
  if (pos < 0 || pos > 0x7FFFFFFF) return 0;
  if (SetFilePointer(file, static_cast<LONG>(pos), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    return 0;
  int total = 0;
  while (total < size) {
    DWORD got = 0;
    if (!ReadFile(file, buf + total, static_cast<DWORD>(size - total), &got, nullptr) || got == 0)
      break;
    total += static_cast<int>(got);
  }
  return total;
}

// Loads the string resource into out and translates it in place, with the same buffer as source
// and target, no dialog name and the message kind.
void message_from_resources(int id, char* out, int capacity) {
  LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), out, capacity);
  table.translate(out, out, static_cast<size_t>(capacity), nullptr, kKindMessage);
}

// Scales by a percentage in 64 bits, so value * factor cannot overflow int. The division
// truncates: 301 at 125 gives 37625 / 100 = 376.
int scale(long value, int factor) {
  return static_cast<int>(static_cast<int64_t>(value) * factor / 100);
}

}  // namespace

TranslationTable& translation_table() { return table; }

void load_translation(const char* file_name) {
  // Clearing first means a load that fails at any step leaves an empty table and left-to-right
  // layout, not the previous translation.
  table.clear();
  table.right_to_left = false;
  char path[MAX_PATH * 4];
  // A bare name replaces the file name part of the module's own path, for example
  // "C:\Tools\setup.exe" with "lang.txt" gives "C:\Tools\lang.txt".
  if (!std::strchr(file_name, '\\')) {
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result equal to the buffer size means the module path was cut, so nothing is loaded.
    if (n == 0 || n >= sizeof path) return;
    char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    // room counts from the file name part to the buffer's end with the terminator included, which
    // is why the next check uses >=.
    size_t room = sizeof path - static_cast<size_t>(name - path);
    if (std::strlen(file_name) >= room) return;
    std::strcpy(name, file_name);
  } else {
    if (std::strlen(file_name) >= sizeof path) return;
    std::strcpy(path, file_name);
  }

  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // find_translation_block reads through the callback; a negative start means the file holds no
    // block.
    int64_t start = find_translation_block(read_file_at, file);
    if (start >= 0) {
      // The read may return fewer than kTranslationBlockLimit bytes near the file's end; only the
      // got bytes reach load_block.
      auto* raw = static_cast<uint8_t*>(mem_alloc(kTranslationBlockLimit));
      if (raw) {
        int got = read_file_at(file, start, raw, static_cast<int>(kTranslationBlockLimit));
        if (got > 0) table.load_block(raw, static_cast<size_t>(got));
        mem_free(raw);
      }
    }
    CloseHandle(file);
  }

  // A dialog resource named "RTL" in the module forces right-to-left. Otherwise the table's
  // translation of "LTR" under the dialog name "LTR" decides, and only an exact "RTL" turns it on.
  if (FindResourceA(GetModuleHandleA(nullptr), "RTL", MAKEINTRESOURCEA(5) /* RT_DIALOG */)) {
    table.right_to_left = true;
  } else {
    char direction[8];
    table.translate("LTR", direction, sizeof direction, "LTR", kKindDialog);
    table.right_to_left = std::strcmp(direction, "RTL") == 0;
  }
}

// From here on set_message_source routes message texts through message_from_resources.
void install_message_source() { set_message_source(message_from_resources); }

void translate(const char* text, char* out, size_t capacity, const char* dialog, char kind) {
  table.translate(text, out, capacity, dialog, kind);
}

// While a dialog is created, WM_SETFONT comes before WM_INITDIALOG, so the mirrored layout style
// is already set when translate_dialog reads it. Other messages are ignored.
void dialog_hook(HWND window, UINT message, const char* template_name) {
  if (message == WM_SETFONT) {
    if (table.right_to_left)
      SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG) {
    translate_dialog(window, template_name);
  }
}

bool dialog_scale(const char* template_name, int* factor_x, int* factor_y) {
  char text[512];
  // The scale spec is the translation of the empty text under the template's name;
  // parse_dialog_scale reads the two percentages from it.
  table.translate("", text, sizeof text, template_name, kKindDialog);
  return parse_dialog_scale(text, factor_x, factor_y);
}

void translate_dialog(HWND window, const char* template_name) {
  // 100 percent on both axes is the default when no scale is given.
  int fx = 100, fy = 100;
  bool scaled = dialog_scale(template_name, &fx, &fy);

  RECT wr, cr;
  GetWindowRect(window, &wr);
  GetClientRect(window, &cr);
  // The frame is the outer size minus the client size; after scaling it is added back, so only the
  // client area grows. Example: window 411 and client 400 give a frame of 12, and at 150 percent
  // the new width is 600 + 12 = 612.
  int frame_width = (wr.right - wr.left) + 1 - (cr.right - cr.left);
  int frame_height = (wr.bottom - wr.top) + 1 - (cr.bottom - cr.top);
  if (scaled) {
    SetWindowPos(window, nullptr, 0, 0, scale(cr.right - cr.left, fx) + frame_width,
                 scale(cr.bottom - cr.top, fy) + frame_height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }

  // Static, so one buffer serves every call and its contents last only until the next text is
  // read.
  static char text[kDialogText];
  GetWindowTextA(window, text, sizeof text);
  translate(text, text, sizeof text, template_name, kKindDialog);
  SetWindowTextA(window, text);

  // After this, frame_height approximates the distance from the window's top edge to the client's
  // top. That distance and half of frame_width turn a child's screen rectangle into client
  // coordinates.
  frame_height -= GetSystemMetrics(SM_CYDLGFRAME);
  bool mirrored = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;

  // Walks the siblings in window order. The walk stops at null, after kMaxChildren, or when the
  // chain wraps back to the first child.
  HWND first = GetWindow(window, GW_CHILD);
  HWND child = first;
  for (int i = 0; child && i < kMaxChildren; i++) {
    // Only children that have text are translated; empty ones keep their text.
    if (GetWindowTextA(child, text, sizeof text) > 0) {
      translate(text, text, sizeof text, template_name, kKindDialog);
      SetWindowTextA(child, text);
    }
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      // A mirrored dialog places its children from the right edge.
      long left = mirrored ? wr.right - r.right : r.left - wr.left;
      // The position is the child's offset from the window, minus the frame, then scaled; width
      // and height are scaled the same way.
      int x = scale(left - frame_width / 2, fx);
      int y = scale(r.top - wr.top - frame_height, fy);
      int width = scale(r.right - r.left + 1, fx);
      long height = r.bottom - r.top + 1;
      // A drop-down combo box's height includes its list, which GetWindowRect leaves out;
      // scaling the closed height would leave no room for the list. Systems differ in what
      // the dropped rectangle covers: the whole box, or (under Wine) the list's height alone.
      char cls[16];
      if (GetClassNameA(child, cls, sizeof cls) && lstrcmpiA(cls, "ComboBox") == 0) {
        // Not every system reports success, so the rectangle itself tells.
        RECT dropped = {0, 0, 0, 0};
        SendMessageA(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        long closed = r.bottom - r.top;
        long drop = dropped.bottom - dropped.top;
        // The larger of the two is taken as the whole box. Otherwise the list is added to the
        // closed height: a closed height of 21 with a dropped height of 150 gives 151, and with 15
        // it gives 21 + 15 + 1 = 37. A dropped height of 0 keeps the closed height.
        if (drop > 0) height = (drop > closed ? drop : closed + drop) + 1;
      }
      SetWindowPos(child, nullptr, x, y, width, scale(height, fy), SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }

  // A dialog centred on the screen stays centred when it grows.
  if (scaled && (GetWindowLongA(window, GWL_STYLE) & DS_CENTER)) {
    RECT area, now;
    // Centres the dialog in the work area, clamped to its left and top edges. With an area 1000
    // wide and a window 1200 wide, x = -100 becomes 0, so the title bar stays reachable.
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0) && GetWindowRect(window, &now)) {
      long x = area.left + ((area.right - area.left) - (now.right - now.left)) / 2;
      long y = area.top + ((area.bottom - area.top) - (now.bottom - now.top)) / 2;
      SetWindowPos(window, nullptr, x < area.left ? area.left : x, y < area.top ? area.top : y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
  }
}

}  // namespace kiv
