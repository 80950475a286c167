// The parts behind seams.h: the archive comment and the extraction run call the archive
// reader and the engine; the script interpreter (run_script), setup launch
// (save_destination, remove_temp_folder) and the text viewer are placeholders until their
// parts land. Until then the module runs no script commands and shows its texts as plain
// text in the dialog's own control.
#include "app/gui/seams.h"

#include "archive/archive_reader.h"
#include "archive/comment_reader.h"
#include "extract/extractor.h"
#include "platform/memory.h"

namespace kiv {

void run_script(HWND, const char*, ScriptPhase) {}

bool read_archive_comment(const char* archive_path, ByteArray* comment) {
  // A reader of its own with its own default options; a file that is no archive is
  // reported by the opening itself.
  ArchiveReader reader;
  if (!reader.open_archive(archive_path, nullptr)) return false;
  return read_comment(reader, *comment);
}

bool run_extraction_for_module(const char* archive_path) {
  run_extraction(archive_path);
  return true;
}

void save_destination(const char*) {}

void remove_temp_folder() {}

// The viewer placeholder shows the text as plain text: tags dropped, line and paragraph
// breaks kept, blanks collapsed; a text without tags keeps its own line breaks.
struct TextViewer {
  int unused;
};

TextViewer* create_viewer() { return static_cast<TextViewer*>(mem_alloc_zero(sizeof(TextViewer))); }

void destroy_viewer(TextViewer* viewer) { mem_free(viewer); }

namespace {

bool tag_is(const char* p, const char* tag) {
  for (; *tag; ++p, ++tag)
    if ((*p | 0x20) != (*tag | 0x20)) return false;
  return true;
}

}  // namespace

void show_text(TextViewer*, HINSTANCE, HWND control, const char* text) {
  if (!control || !text) return;
  size_t size = 0;
  while (text[size]) size++;
  // Every input character gives at most two output characters ("<br>" gives CR LF).
  char* plain = static_cast<char*>(mem_alloc(size * 2 + 1));
  if (!plain) return;
  size_t n = 0;
  bool tagged = false;
  for (const char* p = text; *p && !tagged; ++p) tagged = *p == '<';
  for (const char* p = text; *p;) {
    if (!tagged && (*p == '\r' || *p == '\n')) {
      plain[n++] = *p++;
      continue;
    }
    if (*p == '<') {
      if (tag_is(p, "<br>") || tag_is(p, "</p>") || tag_is(p, "<li>")) {
        if (tag_is(p, "<li>") && n > 0 && plain[n - 1] != '\n') {
          plain[n++] = '\r';
          plain[n++] = '\n';
        } else if (!tag_is(p, "<li>")) {
          plain[n++] = '\r';
          plain[n++] = '\n';
        }
      }
      while (*p && *p != '>') ++p;
      if (*p) ++p;
      continue;
    }
    char c = (*p == '\r' || *p == '\n') ? ' ' : *p;
    ++p;
    if (c == ' ' && (n == 0 || plain[n - 1] == ' ' || plain[n - 1] == '\n')) continue;
    plain[n++] = c;
  }
  plain[n] = 0;
  ShowWindow(control, SW_SHOW);
  SetWindowTextA(control, plain);
  SendMessageA(control, EM_SETSEL, 0, 0);
  mem_free(plain);
}

void destroy_viewer_window(TextViewer*) {}

}  // namespace kiv
