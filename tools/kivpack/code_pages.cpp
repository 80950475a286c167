// Code page conversions for kivpack (see code_pages.h).
#include "tools/kivpack/code_pages.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#endif

namespace kiv_tools {

namespace {

// UTF-16 units of a code point: 1 or 2.
size_t to_units(uint32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace

#if defined(_WIN32)

unsigned ansi_code_page() { return GetACP(); }

bool code_page_known(unsigned cp) { return cp != 0 && IsValidCodePage(cp); }

bool decode_code_page(unsigned cp, const uint8_t* bytes, size_t size, kiv::WideArray& out) {
  // One byte or one double-byte character at a time would lose nothing either, but the
  // whole text at once keeps double-byte pairs together.
  if (size == 0) return true;
  if (size > 0x7FFFFFFF) return false;
  const char* text = reinterpret_cast<const char*>(bytes);
  int n = MultiByteToWideChar(cp, 0, text, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return false;
  size_t at = out.size();
  out.add(static_cast<size_t>(n));
  MultiByteToWideChar(cp, 0, text, static_cast<int>(size), reinterpret_cast<wchar_t*>(out.data() + at), n);
  return true;
}

bool code_page_has(unsigned cp, uint32_t code_point) {
  char16_t units[2];
  size_t n = to_units(code_point, units);
  char out[8];
  BOOL used_default = FALSE;
  // UTF-7 and UTF-8 take no default-character flag; every character has a form there.
  if (cp == CP_UTF7 || cp == CP_UTF8) return true;
  int r = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, reinterpret_cast<const wchar_t*>(units),
                              static_cast<int>(n), out, sizeof out, nullptr, &used_default);
  return r > 0 && !used_default;
}

#else

namespace {

// The iconv name of a Windows code page.
void iconv_name(unsigned cp, char* out, size_t size) {
  if (cp == 65001)
    std::snprintf(out, size, "UTF-8");
  else
    std::snprintf(out, size, "CP%u", cp);
}

iconv_t open_converter(const char* to, const char* from) { return iconv_open(to, from); }

bool is_open(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

}  // namespace

unsigned ansi_code_page() { return 1252; }

bool code_page_known(unsigned cp) {
  char name[32];
  iconv_name(cp, name, sizeof name);
  iconv_t cd = open_converter("UTF-16LE", name);
  if (!is_open(cd)) return false;
  iconv_close(cd);
  return true;
}

bool decode_code_page(unsigned cp, const uint8_t* bytes, size_t size, kiv::WideArray& out) {
  char name[32];
  iconv_name(cp, name, sizeof name);
  iconv_t cd = open_converter("UTF-16LE", name);
  if (!is_open(cd)) return false;
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  size_t in_left = size;
  while (in_left > 0) {
    char buffer[4096];
    char* o = buffer;
    size_t o_left = sizeof buffer;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    size_t produced = (sizeof buffer - o_left) / 2;
    for (size_t i = 0; i < produced; i++)
      out.push(static_cast<char16_t>(static_cast<uint8_t>(buffer[2 * i]) | (static_cast<uint8_t>(buffer[2 * i + 1]) << 8)));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // An undefined byte (or a lead byte at the end): taken as the character of its number.
      out.push(static_cast<char16_t>(static_cast<uint8_t>(*in)));
      in++;
      in_left--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

bool code_page_has(unsigned cp, uint32_t code_point) {
  if (code_point < 0x80 || cp == 65001) return true;
  char name[32];
  iconv_name(cp, name, sizeof name);
  iconv_t cd = open_converter(name, "UTF-16LE");
  if (!is_open(cd)) return false;
  char16_t units[2];
  size_t n = to_units(code_point, units);
  char in_bytes[4];
  for (size_t i = 0; i < n; i++) {
    in_bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    in_bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  char* in = in_bytes;
  size_t in_left = 2 * n;
  char out[16];
  char* o = out;
  size_t o_left = sizeof out;
  size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  return r == 0 && in_left == 0;
}

#endif

}  // namespace kiv_tools
