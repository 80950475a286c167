// HTML and plain text for the text viewer (see html_text.h).
#include "app/html_text.h"

#include <cstring>

#include "platform/encoding.h"
#include "platform/memory.h"

namespace kiv {

namespace {

constexpr char kPageStart[] = "<html>";
// Ends exactly at "charset=", so the charset name follows directly; build_page searches for that
// spot to report charset_at.
constexpr char kHeadToCharset[] =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char kCharsetAndHeadEnd[] = "utf-8\"></head>";
constexpr char kPageEnd[] = "</html>";
constexpr char kPlainStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char kLineBreak[] = "<br>";
constexpr char kBlank[] = "&nbsp;";

constexpr int kClosingTagReach = 20;  // ">" at the 3rd to 20th character from "<"
constexpr int kEntityReach = 20;      // ";" within 20 characters after "&"

bool starts_nocase(const char* text, const char* tag) {
  return compare_nocase_n(text, tag, std::strlen(tag)) == 0;
}

// Returns the first position where tag starts, case ignored, or null.
const char* find_nocase(const char* text, const char* tag) {
  for (const char* p = text; *p; p++)
    if (starts_nocase(p, tag)) return p;
  return nullptr;
}

// Bounded writer into a buffer that always stays terminated.
struct Writer {
  char* out;
  size_t capacity;
  size_t n = 0;
  bool fits = true;

  // n + 1 < capacity keeps one byte for the terminator; a capacity of 4 holds 3 characters. After
  // an overflow, characters are dropped and fits stays false, but later puts are still accepted.
  void put(char c) {
    if (n + 1 < capacity) {
      out[n++] = c;
      out[n] = 0;
    } else {
      fits = false;
    }
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
};

}  // namespace

// Example: "a</b>" is HTML because ">" appears 3 characters after "<". A "</" with no ">" up to
// offset 19 does not count.
bool is_html(const char* text) {
  for (const char* p = text; *p; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int i = 2; i < kClosingTagReach && p[i]; i++)
      if (p[i] == '>') return true;
  }
  return false;
}

bool plain_to_html(char* text, size_t capacity) {
  if (capacity == 0) return false;
  size_t length = std::strlen(text);
  // The output overwrites the same buffer, so the source is copied away first; without memory
  // nothing changes and the result is false.
  auto* source = static_cast<char*>(mem_alloc(length + 1));
  if (!source) return false;
  std::memcpy(source, text, length + 1);

  Writer w{text, capacity};
  text[0] = 0;
  w.put(kPlainStyle);
  for (const char* p = source; *p;) {
    // A single CR LF is kept as it is. A run of k pairs becomes k - 1 "<br>" and no CR LF, so 3
    // pairs give two "<br>".
    if (p[0] == '\r' && p[1] == '\n') {
      int pairs = 0;
      while (p[0] == '\r' && p[1] == '\n') {
        pairs++;
        p += 2;
      }
      if (pairs == 1) {
        w.put("\r\n");
      } else {
        for (int i = 1; i < pairs; i++) w.put(kLineBreak);
      }
      continue;
    }
    // The test reads the source, so the first blank of a run stays and each later one becomes
    // "&nbsp;": "a   b" gives "a &nbsp;&nbsp;b".
    if (*p == ' ' && p > source && p[-1] == ' ') {
      w.put(kBlank);
      p++;
      continue;
    }
    w.put(*p++);
  }
  mem_free(source);
  return w.fits;
}

char* html_to_plain(const char* text) {
  size_t length = std::strlen(text);
  // The output never grows: "</p>" keeps its 4 bytes, "<br>" shrinks to 2, and every other
  // character gives at most one, so length + 1 is enough.
  auto* out = static_cast<char*>(mem_alloc(length + 1));
  if (!out) return nullptr;
  // Decided once for the whole text; plain text keeps its line breaks and "&" characters.
  bool html = is_html(text);
  size_t n = 0;
  const char* p = text;
  while (*p) {
    if (*p == '<') {
      if (starts_nocase(p, "</p>")) {
        std::memcpy(out + n, "\r\n\r\n", 4);
        n += 4;
        p += 4;
      } else if (starts_nocase(p, "<br>")) {
        std::memcpy(out + n, "\r\n", 2);
        n += 2;
        p += 4;
      } else if (starts_nocase(p, "<style>")) {
        const char* end = find_nocase(p + 7, "</style>");
        // An unclosed style block or tag drops everything up to the text's end.
        p = end ? end + 8 : p + std::strlen(p);
      } else {
        const char* end = std::strchr(p, '>');
        p = end ? end + 1 : p + std::strlen(p);
      }
      continue;
    }
    char c = *p;
    if (html && (c == '\r' || c == '\n')) {
      // A line break becomes one blank unless a blank comes before it, and is dropped at the
      // start.
      if (n > 0 && out[n - 1] != ' ') out[n++] = ' ';
      p++;
      continue;
    }
    if (html && c == '&') {
      // An "&" with ";" within 20 characters is dropped as a whole entity, so "&amp;" gives
      // nothing; an "&" without one is kept.
      int semicolon = 0;
      for (int i = 1; i <= kEntityReach && p[i]; i++) {
        if (p[i] == ';') {
          semicolon = i;
          break;
        }
      }
      if (semicolon) {
        p += semicolon + 1;
        continue;
      }
    }
    if (c == ' ' && n > 0 && out[n - 1] == ' ') {
      p++;
      continue;
    }
    // A double-byte character is copied whole, so its trail byte is never taken for "<", "&" or a
    // blank.
    if (is_lead_byte(static_cast<unsigned char>(c)) && p[1]) out[n++] = *p++;
    out[n++] = *p++;
  }
  out[n] = 0;
  return out;
}

bool build_page(const char* text, bool utf8, char* page, size_t capacity, long* charset_at) {
  *charset_at = -1;
  if (capacity == 0) return false;
  page[0] = 0;
  Writer w{page, capacity};
  bool html = is_html(text);
  w.put(kPageStart);
  if (utf8) {
    w.put(kHeadToCharset);
    w.put(kCharsetAndHeadEnd);
  }
  const char* t = text;
  while (*t == ' ') t++;
  if (starts_nocase(t, kPageStart)) {
    w.put(t + std::strlen(kPageStart));
  } else {
    w.put(text);
    w.put(kPageEnd);
  }
  if (!w.fits) return false;
  // The conversion runs over the whole page, head included, and puts its style block before
  // "<html>".
  if (!html && !plain_to_html(page, capacity)) return false;
  if (utf8) {
    // The style block of plain text goes in front, so the charset is found afresh.
    const char* charset = std::strstr(page, "charset=");
    // The 8 skips "charset=", so the offset points at the charset name itself.
    if (charset) *charset_at = static_cast<long>(charset - page) + 8;
  }
  return true;
}

}  // namespace kiv
