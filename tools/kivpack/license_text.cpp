// Licence files into the script's License block (see license_text.h).
#include "tools/kivpack/license_text.h"

#include <cstring>

#include "app/script.h"

namespace kiv_tools {

namespace {

// Appends the string without its terminating zero.
void put(kiv::ByteArray& out, const char* s) { out.append(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

// Only the letters of text are lowered, so prefix must be lowercase. A text shorter than prefix
// fails on its zero byte, without reading past it.
bool starts_nocase(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++) {
    char a = *text;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (a != *prefix) return false;
  }
  return true;
}

// For example, "EULA.HTM" against ".htm" gives a=8 and b=4, so the comparison starts at index 4.
bool ends_nocase(const char* text, const char* suffix) {
  size_t a = std::strlen(text), b = std::strlen(suffix);
  return a >= b && starts_nocase(text + a - b, suffix);
}

// One line of plain text escaped. Blanks after a blank (and at the start) stay visible.
void escape_line(const char* p, const char* end, kiv::ByteArray& out) {
  // Starting true makes leading spaces visible. For example, "a  b" becomes "a &nbsp;b", and a
  // space after a tab also becomes &nbsp;.
  bool after_blank = true;
  for (; p < end; p++) {
    char c = *p;
    switch (c) {
      case '&': put(out, "&amp;"); break;
      case '<': put(out, "&lt;"); break;
      case '>': put(out, "&gt;"); break;
      case '"': put(out, "&quot;"); break;
      case '=': put(out, "&#61;"); break;
      case '{': put(out, "&#123;"); break;
      case '}': put(out, "&#125;"); break;
      case '\t': put(out, "&nbsp;&nbsp;&nbsp;&nbsp;"); break;
      case ' ': put(out, after_blank ? "&nbsp;" : " "); break;
      default: out.push(static_cast<uint8_t>(c)); break;
    }
    after_blank = c == ' ' || c == '\t';
  }
}

}  // namespace

// A name ending in .html or .htm (any case) is enough. Otherwise the text, after leading blanks
// and line breaks, must begin with <html or <!doctype html.
bool license_is_html(const char* file_name, const char* text) {
  if (ends_nocase(file_name, ".html") || ends_nocase(file_name, ".htm")) return true;
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
  return starts_nocase(text, "<html") || starts_nocase(text, "<!doctype html");
}

void license_block(const char* text, bool html, kiv::ByteArray& out) {
  put(out, "License\r\n{\r\n");
  const char* p = text;
  const char* end = text + std::strlen(text);
  bool in_paragraph = false;
  while (p < end) {
    // A trailing \r is dropped from each line, so LF and CRLF input both come out with CRLF
    // endings.
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char* stop = eol;
    if (stop > p && stop[-1] == '\r') stop--;
    if (html) {
      // As it is, but a line that would end the block or act as a command is kept from it.
      if (p < stop && (*p == '}' || *p == '{')) put(out, *p == '}' ? "&#125;" : "&#123;"), p++;
      const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(stop - p)));
      char name[32] = "";
      // The name is the text before the first '=' when shorter than 32 bytes; longer text leaves
      // it empty.
      if (eq && static_cast<size_t>(eq - p) < sizeof name) {
        std::memcpy(name, p, static_cast<size_t>(eq - p));
        name[eq - p] = 0;
      }
      for (const char* q = p; q < stop; q++) {
        // Only that first '=' is escaped, and only when script_keyword accepts the name.
        if (q == eq && kiv::script_keyword(name) >= 0)
          put(out, "&#61;");
        else
          out.push(static_cast<uint8_t>(*q));
      }
      put(out, "\r\n");
    } else {
      const char* q = p;
      while (q < stop && (*q == ' ' || *q == '\t')) q++;
      if (q == stop) {
        if (in_paragraph) put(out, "</p>\r\n");
        in_paragraph = false;
      } else {
        put(out, in_paragraph ? "<br>" : "<p>");
        in_paragraph = true;
        escape_line(p, stop, out);
        put(out, "\r\n");
      }
    }
    // Without a final newline, eol is end, so p goes past end and the loop stops.
    p = eol + 1;
  }
  if (in_paragraph) put(out, "</p>\r\n");
  put(out, "}\r\n");
}

}  // namespace kiv_tools
