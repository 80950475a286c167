// Script files in UTF-8 or a code page, and the characters the target code pages lack.
#include "tools/kivpack/script_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/encoding.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/code_pages.h"

namespace kiv_tools {

namespace {

// The code point at p (size bytes left) of valid UTF-8, and its length; 0 when invalid.
size_t utf8_char(const uint8_t* p, size_t left, uint32_t* out) {
  // The lead byte gives the length and its payload bits. E2 82 AC gives n=3 and c=2, then
  // (2<<6|2)<<6|0x2C, which is 0x20AC. A lead byte of 0x80 to 0xBF, or 0xF8 and above, returns 0.
  uint8_t b = p[0];
  size_t n;
  uint32_t c, min;
  if (b < 0x80) {
    *out = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // min rejects overlong forms: C0 80 yields 0, which is below 0x80, so it is refused.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return n;
}

void put_utf8(kiv::ByteArray& out, uint32_t c) {
  if (c < 0x80) {
    out.push(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out.push(static_cast<uint8_t>(0xC0 | (c >> 6)));
    out.push(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push(static_cast<uint8_t>(0xE0 | (c >> 12)));
    out.push(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push(static_cast<uint8_t>(0xF0 | (c >> 18)));
    out.push(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// The code point at units[*i], moving *i past it (a broken surrogate stands for itself).
uint32_t next_code_point(const kiv::WideArray& units, size_t* i) {
  uint32_t c = units[(*i)++];
  // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200,
  // which is 0x1F600. A high surrogate without a low one is returned alone.
  if (c >= 0xD800 && c < 0xDC00 && *i < units.size() && units[*i] >= 0xDC00 && units[*i] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (units[(*i)++] - 0xDC00);
  return c;
}

}  // namespace

bool is_valid_utf8(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size;) {
    uint32_t c;
    size_t n = utf8_char(bytes + i, size - i, &c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool decode_script(const uint8_t* bytes, size_t size, unsigned fallback_cp, ScriptText& out) {
  out.wide.clear();
  out.utf8.clear();
  // Validity is judged on the whole file including any byte order mark, which is itself valid
  // UTF-8. Any invalid byte sends the whole file to the code page.
  out.was_utf8 = is_valid_utf8(bytes, size);
  if (out.was_utf8) {
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes += 3, size -= 3;
    for (size_t i = 0; i < size;) {
      uint32_t c = 0;
      // The bytes were validated above, so each step advances by a length from 1 to 4.
      i += utf8_char(bytes + i, size - i, &c);
      char16_t units[2];
      if (c < 0x10000) {
        out.wide.push(static_cast<char16_t>(c));
      } else {
        // The reverse of next_code_point: U+1F600 gives D83D DE00.
        units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        out.wide.append(units, 2);
      }
    }
  } else if (!decode_code_page(fallback_cp, bytes, size, out.wide)) {
    return false;
  }
  // ascii is computed from the decoded text, so a code-page file of ASCII bytes only is still
  // ascii.
  out.ascii = true;
  for (size_t i = 0; i < out.wide.size();) {
    uint32_t c = next_code_point(out.wide, &i);
    if (c >= 0x80) out.ascii = false;
    // A zero would end the text the module reads: it stops there as well, so it goes here.
    if (c == 0) {
      // The zero is one unit and i is already past it, so i - 1 cuts the text just before it.
      out.wide.resize(i - 1);
      break;
    }
    put_utf8(out.utf8, c);
  }
  // The zero is pushed and then left out of the size, so that utf8 ends zero-terminated without
  // the terminator being counted.
  out.utf8.push(0);
  out.utf8.resize(out.utf8.size() - 1);
  return true;
}

int warn_missing_characters(const ScriptText& text, const unsigned* code_pages, size_t count, const char* name) {
  kiv::GrowArray<uint32_t> reported;
  int warnings = 0;
  unsigned line = 1;
  // line counts each "\n" as it is passed, so a character is reported on its own line; each
  // character is warned about once, at its first line, through the list reported.
  for (size_t i = 0; i < text.wide.size();) {
    uint32_t c = next_code_point(text.wide, &i);
    if (c == '\n') line++;
    if (c < 0x80) continue;
    bool missing = false;
    // The search stops at the first code page that lacks the character; pages below then lists
    // every code page that lacks it, such as "1251, 1253", cut at 256 bytes.
    for (size_t k = 0; k < count && !missing; k++) missing = !code_page_has(code_pages[k], c);
    if (!missing) continue;
    bool seen = false;
    for (uint32_t r : reported) seen = seen || r == c;
    if (seen) continue;
    reported.push(c);
    kiv::ByteArray shown;
    put_utf8(shown, c);
    shown.push(0);
    char pages[256] = "";
    for (size_t k = 0; k < count; k++) {
      if (code_page_has(code_pages[k], c)) continue;
      size_t at = std::strlen(pages);
      std::snprintf(pages + at, sizeof pages - at, "%s%u", at ? ", " : "", code_pages[k]);
    }
    print_text(kiv::kStderr,
               "kivpack: %s:%u: warning: \"%s\" (U+%04X) has no form in code page %s: the installer shows "
               "\"?\" for it there\n",
               name, line, reinterpret_cast<const char*>(shown.data()), static_cast<unsigned>(c), pages);
    warnings++;
  }
  return warnings;
}

void comment_bytes(const ScriptText& text, kiv::ByteArray& out, bool* utf16) {
  out.clear();
  *utf16 = !text.ascii;
  // Pure ASCII is stored as one byte per unit, and anything else as two bytes per unit, low byte
  // first: U+00E9 gives E9 00.
  if (text.ascii) {
    for (char16_t u : text.wide) out.push(static_cast<uint8_t>(u));
    return;
  }
  for (char16_t u : text.wide) {
    out.push(static_cast<uint8_t>(u & 0xFF));
    out.push(static_cast<uint8_t>(u >> 8));
  }
}

bool parse_code_page_list(const char* list, kiv::GrowArray<unsigned>& out) {
  out.clear();
  const char* p = list;
  // Each number must be followed by a comma or the end. "1252," is accepted with one code page,
  // while "1252,,1251" fails at the empty field, where end equals p. An empty list reaches the
  // second message.
  while (*p) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || (*end && *end != ',') || v == 0 || v > 65535 || !code_page_known(static_cast<unsigned>(v))) {
      print_text(kiv::kStderr, "kivpack: --target-codepages takes known code pages separated by commas (1252,1251), not %s\n",
                 list);
      return false;
    }
    out.push(static_cast<unsigned>(v));
    p = *end ? end + 1 : end;
  }
  if (out.empty()) {
    print_text(kiv::kStderr, "kivpack: --target-codepages needs at least one code page\n");
    return false;
  }
  return true;
}

}  // namespace kiv_tools
