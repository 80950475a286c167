// Names and texts for the terminal and for JSON. Everything is converted to UTF-16 first, so
// that one walk decides what is shown as it is and what is escaped.
#include "tools/common/console_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/terminal.h"

namespace kiv_tools {

namespace {

// Formatting characters that would change how the rest of a line reads: the direction marks,
// embeddings, overrides and isolates, and the Unicode line and paragraph separators.
bool is_layout_control(uint32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x2028 || c == 0x2029 || c == 0x061C;
}

// A bounded UTF-8 writer that never cuts a character or an escape in half.
struct Utf8Out {
  char* out;
  size_t capacity;
  size_t used = 0;
  bool full = false;

  void put(const char* bytes, size_t n) {
    // The check keeps one byte free for the terminator that finish writes. Once a write does not
    // fit, `full` stays set, so later and shorter writes are dropped too and the output never
    // skips a character to show a later one: with capacity 10 and used 8, a 2-byte character needs
    // 11 and ends the text.
    if (full || used + n + 1 > capacity) {
      full = true;
      return;
    }
    std::memcpy(out + used, bytes, n);
    used += n;
  }
  // Standard UTF-8 encoding by range: for example 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and
  // 0x80|(0xE9&0x3F) = 0xA9, two bytes.
  void code_point(uint32_t c) {
    char b[4];
    size_t n;
    if (c < 0x80) {
      b[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<char>(0xC0 | (c >> 6));
      b[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<char>(0xE0 | (c >> 12));
      b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | (c >> 18));
      b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      b[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    put(b, n);
  }
  void escape(const char* format, uint32_t c) {
    char b[16];
    int n = std::snprintf(b, sizeof b, format, static_cast<unsigned>(c));
    put(b, static_cast<size_t>(n));
  }
  void finish() {
    // `put` keeps `used` below `capacity`, so this index is in range; with capacity 0 nothing is
    // written at all.
    if (capacity) out[used] = 0;
  }
};

enum class Mode { kName, kMessage };

// Walks UTF-16 text, pairing surrogates; calls f(code point, lone) for each character.
template <typename F>
void for_each_char(const char16_t* s, F f) {
  for (const char16_t* p = s; *p; p++) {
    uint32_t c = *p;
    // Reading p[1] stays in bounds because *p is not the terminator. For example D83D followed by
    // DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
      f(c, false);
    } else {
      // A high surrogate without a following low one, or a low one on its own, is passed on as
      // lone.
      f(c, c >= 0xD800 && c <= 0xDFFF);
    }
  }
}

void shown_text(const char16_t* wide, char* out, size_t capacity, Mode mode) {
  Utf8Out w{out, capacity};
  for_each_char(wide, [&](uint32_t c, bool lone) {
    if (mode == Mode::kName && (c == '\\' || c == '/')) {
      w.code_point(kNativeSeparator);
    } else if (mode == Mode::kMessage && (c == '\n' || c == '\t')) {
      w.code_point(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      w.escape("\\x%02X", c);
    } else if (lone || is_layout_control(c)) {
      w.escape("\\u%04X", c);
    } else {
      w.code_point(c);
    }
  });
  w.finish();
}

void append(kiv::ByteArray& out, const char* s) { out.append(reinterpret_cast<const uint8_t*>(s), std::strlen(s)); }

void append_json(kiv::ByteArray& out, const char16_t* wide, bool name) {
  // The whole JSON string, quotes included, is built in this fixed buffer, and `put` cuts it at a
  // character boundary when it does not fit.
  char b[kShownNameSize];
  Utf8Out w{b, sizeof b};
  w.put("\"", 1);
  for_each_char(wide, [&](uint32_t c, bool lone) {
    if (name && (c == '\\' || c == '/'))
      w.put("/", 1);
    else if (c == '"')
      w.put("\\\"", 2);
    else if (c == '\\')
      w.put("\\\\", 2);
    else if (c < 0x20 || c == 0x7F || lone)
      w.escape("\\u%04x", c);
    else
      w.code_point(c);
  });
  w.put("\"", 1);
  w.finish();
  append(out, b);
}

}  // namespace

void name_text(const char16_t* wide, char* out, size_t capacity) {
  // A null name is shown as empty text.
  shown_text(wide ? wide : u"", out, capacity, Mode::kName);
}

void ansi_name_text(const char* ansi, char* out, size_t capacity) {
  char16_t wide[kiv::kPathSize];
  kiv::ansi_to_wide(ansi ? ansi : "", wide, kiv::kPathSize);
  name_text(wide, out, capacity);
}

void entry_name_text(const char* oem, const char16_t* wide, char* out, size_t capacity) {
  // An empty UTF-16 name counts as absent, and the OEM name is used through the ANSI path.
  if (wide && *wide) {
    name_text(wide, out, capacity);
    return;
  }
  char ansi[kiv::kPathSize];
  kiv::oem_to_ansi(oem ? oem : "", ansi);
  ansi_name_text(ansi, out, capacity);
}

void ansi_message_text(const char* ansi, char* out, size_t capacity) {
  // Message texts may be longer than a name.
  char16_t wide[4096];
  // Conversion is bounded by the 4096 units of this buffer.
  kiv::ansi_to_wide(ansi ? ansi : "", wide, 4096);
  shown_text(wide, out, capacity, Mode::kMessage);
}

void append_json_name(kiv::ByteArray& out, const char16_t* wide) { append_json(out, wide ? wide : u"", true); }

void append_json_text(kiv::ByteArray& out, const char* utf8) {
  char16_t wide[kiv::kPathSize];
  kiv::utf8_to_wide(utf8 ? utf8 : "", wide, kiv::kPathSize);
  append_json(out, wide, false);
}

void put_bytes(int stream, const char* utf8, size_t size) { kiv::write_terminal_text(stream, utf8, size); }

void put_text(int stream, const char* utf8) { put_bytes(stream, utf8, std::strlen(utf8)); }

void print_text(int stream, const char* format, ...) {
  char text[kShownNameSize * 2 + 1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not what it wrote. When the text was cut, only the
  // bytes in the buffer, without its terminator, are written.
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  put_bytes(stream, text, len);
}

namespace {

// Decodes one UTF-8 character at p; returns its length (at least 1).
size_t decode_utf8(const unsigned char* p, uint32_t* c) {
  unsigned char b = p[0];
  // A byte that cannot start a sequence (a stray continuation byte or 0xF8 and above) is taken as
  // one character whose value is that byte.
  int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  uint32_t v = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int i = 1; i < n; i++) {
    // A sequence stops at the first byte that is not a continuation, including the terminator, so
    // the walk never passes the end. The returned length restarts decoding at that byte: E2 41
    // gives U+FFFD of length 1, then 'A'.
    if ((p[i] & 0xC0) != 0x80) {
      *c = 0xFFFD;
      return static_cast<size_t>(i);
    }
    v = (v << 6) | (p[i] & 0x3F);
  }
  *c = v;
  return static_cast<size_t>(n);
}

int char_columns(uint32_t c) {
  // Combining marks, zero-width characters and variation selectors take no column.
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
              (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
              (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
              (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
              (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

int text_columns(const char* utf8) {
  int columns = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    uint32_t c;
    p += decode_utf8(p, &c);
    columns += char_columns(c);
  }
  return columns;
}

size_t prefix_for_columns(const char* utf8, int columns) {
  const unsigned char* start = reinterpret_cast<const unsigned char*>(utf8);
  const unsigned char* p = start;
  int used = 0;
  while (*p) {
    uint32_t c;
    size_t n = decode_utf8(p, &c);
    int w = char_columns(c);
    // A character that would go past the limit is left out whole. With columns 3 and "a" followed
    // by two wide characters, the first two fit in 3 columns and the second wide one would make 5,
    // so the result is 1 + 3 = 4 bytes.
    if (used + w > columns) break;
    used += w;
    p += n;
  }
  // `p` only moves by whole decoded lengths, so the byte count never splits a character.
  return static_cast<size_t>(p - start);
}

}  // namespace kiv_tools
