// Code pages of the POSIX backend: narrow names are code page 1252 ("ANSI") and 437 ("OEM"),
// converted through built-in tables; upper-casing and the case-blind comparison follow
// code page 1252. No double-byte code page is ever active here.
#include <cstring>

#include "platform/encoding.h"

namespace kiv {

namespace {

// Unicode values of the bytes 0x80..0xFF. The five bytes that code page 1252 leaves
// undefined map to the C1 controls of the same value, as the system's conversion does.
const char16_t kAnsiHigh[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Same layout for the OEM code page: entry i is the Unicode value of byte 0x80 + i.
const char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 are their own Unicode value in both code pages; the upper half is looked up,
// e.g. byte 0x85 reads entry 5.
char16_t ansi_unit(unsigned char c) { return c < 0x80 ? c : kAnsiHigh[c - 0x80]; }
char16_t oem_unit(unsigned char c) { return c < 0x80 ? c : kOemHigh[c - 0x80]; }

// Reverse lookup; 0 when the unit has no byte in the table's code page.
unsigned char unit_to_byte(char16_t u, const char16_t* high) {
  // ASCII passes straight through, so 0 also comes back for the unit 0 itself; other units cost a
  // linear search of 128 entries.
  if (u < 0x80) return static_cast<unsigned char>(u);
  for (int i = 0; i < 128; i++)
    if (high[i] == u) return static_cast<unsigned char>(0x80 + i);
  return 0;
}

// Built from the two Unicode tables: each byte goes to Unicode and back into the other code page,
// and a byte with no counterpart there becomes '?'. Byte 0 is tested apart because unit_to_byte
// also uses 0 for no match, so the terminator stays 0 and no other byte maps to 0.
struct ReverseTable {
  unsigned char ansi_to_oem[256];
  unsigned char oem_to_ansi[256];
  unsigned char upper[256];
  ReverseTable() {
    for (int c = 0; c < 256; c++) {
      unsigned char a = unit_to_byte(oem_unit(static_cast<unsigned char>(c)), kAnsiHigh);
      oem_to_ansi[c] = c == 0 || a ? a : '?';
      unsigned char o = unit_to_byte(ansi_unit(static_cast<unsigned char>(c)), kOemHigh);
      ansi_to_oem[c] = c == 0 || o ? o : '?';
      // upper starts as the identity, so every byte not changed below keeps its value.
      upper[c] = static_cast<unsigned char>(c);
    }
    for (int c = 'a'; c <= 'z'; c++) upper[c] = static_cast<unsigned char>(c - 32);
    // A plain offset of 32 over 0xE0..0xFE, with 0xF7 left as it is; the four pairs below lie
    // outside that pattern.
    for (int c = 0xE0; c <= 0xFE; c++)
      if (c != 0xF7) upper[c] = static_cast<unsigned char>(c - 32);
    upper[0x9A] = 0x8A;  // s caron
    upper[0x9C] = 0x8C;  // oe
    upper[0x9E] = 0x8E;  // z caron
    upper[0xFF] = 0x9F;  // y diaeresis
  }
};

// Function-local static, built on first use; the language makes that construction happen once even
// with several threads.
const ReverseTable& tables() {
  static const ReverseTable t;
  return t;
}

}  // namespace

// No byte is marked as a lead byte and multi_byte is off, so every narrow name here is one byte
// per character.
void init_lead_byte_table() {
  LeadByteTable& t = lead_byte_table();
  for (bool& b : t.lead) b = false;
  t.multi_byte = false;
}

// A null narrow reads as empty. False when out fills, holding the first capacity - 1 units and its
// terminator, e.g. capacity 3 with "abc" gives "ab"; capacity 0 writes nothing.
bool ansi_to_wide(const char* narrow, char16_t* out, size_t capacity) {
  if (capacity == 0) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(narrow ? narrow : "");
  size_t n = 0;
  for (; s[n]; n++) {
    if (n + 1 >= capacity) {
      out[n] = 0;
      return false;
    }
    out[n] = ansi_unit(s[n]);
  }
  out[n] = 0;
  return true;
}

// Each unit becomes one byte, '?' when the code page has none; truncation is reported as in
// ansi_to_wide.
bool wide_to_ansi(const char16_t* wide, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (!wide) wide = u"";
  size_t n = 0;
  for (size_t i = 0; wide[i]; i++) {
    char16_t u = wide[i];
    unsigned char b = unit_to_byte(u, kAnsiHigh);
    // b was taken from the high surrogate, which no table holds, so a valid pair consumes both
    // units and yields a single '?'.
    if (u >= 0xD800 && u < 0xDC00 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) i++;
    if (b == 0) b = '?';  // the system's default character
    if (n + 1 >= capacity) {
      out[n] = 0;
      return false;
    }
    out[n++] = static_cast<char>(b);
  }
  out[n] = 0;
  return true;
}

// The tables hold no look-alikes: every character outside them is "?" already.
bool wide_to_ansi_shown(const char16_t* wide, char* out, size_t capacity) {
  return wide_to_ansi(wide, out, capacity);
}

// Copies through the terminator; the table keeps 0 as 0 and maps no other byte to 0, so dst may
// equal src. dst needs strlen(src) + 1 bytes.
void oem_to_ansi(const char* src, char* dst) {
  const ReverseTable& t = tables();
  size_t i = 0;
  do {
    dst[i] = static_cast<char>(t.oem_to_ansi[static_cast<unsigned char>(src[i])]);
  } while (src[i++] != 0);
}

// The same walk in the other direction.
void ansi_to_oem(const char* src, char* dst) {
  const ReverseTable& t = tables();
  size_t i = 0;
  do {
    dst[i] = static_cast<char>(t.ansi_to_oem[static_cast<unsigned char>(src[i])]);
  } while (src[i++] != 0);
}

// Upper-cases one ANSI byte by the table; a byte without a partner comes back as it is.
char upper_ansi_char(char c) {
  return static_cast<char>(tables().upper[static_cast<unsigned char>(c)]);
}

char16_t upper_wide_char(char16_t c) {
  // Pairs in which the upper-case letter has the even (or, in the odd blocks, the odd) code.
  auto pair_upper = [](char16_t u, bool upper_is_even) -> char16_t {
    // An odd unit in a block with even upper-case steps down one, e.g. 0x101 gives 0x100 and 0x100
    // stays; with upper_is_even false, 0x13A gives 0x139.
    bool even = (u & 1) == 0;
    return even == upper_is_even ? u : static_cast<char16_t>(u - 1);
  };
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return pair_upper(c, true);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pair_upper(c, false);
  // 0x3C2 has its own target; the rest of this span moves down 32, e.g. 0x3B1 gives 0x391. Units
  // in no range come back unchanged.
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : static_cast<char16_t>(c - 32);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 37);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 63);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
    return pair_upper(c, true);
  if (c >= 0x4C1 && c <= 0x4CE) return pair_upper(c, false);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

// Treats c as an OEM byte: it goes to ANSI, is upper-cased there and comes back. A '?' from either
// lookup that did not start as '?' means no twin, and c is returned unchanged; e.g. 'a' goes to
// 'a', then 'A', then 'A'.
char upper_char(char c) {
  const ReverseTable& t = tables();
  unsigned char o = static_cast<unsigned char>(c);
  unsigned char a = t.oem_to_ansi[o];
  if (a == '?' && o != '?') return c;  // no ANSI twin: nothing to upper-case through
  unsigned char back = t.ansi_to_oem[t.upper[a]];
  return back == '?' && t.upper[a] != '?' ? c : static_cast<char>(back);
}

namespace {

// Both bytes are upper-cased by the ANSI table and compared unsigned, so high bytes sort after
// ASCII and a shorter string sorts first, its terminator being the smallest value; e.g. "abc"
// against "ABD" gives -1.
int compare_upper(const char* a, const char* b, size_t n) {
  const ReverseTable& t = tables();
  for (size_t i = 0; i < n; i++) {
    unsigned char x = t.upper[static_cast<unsigned char>(a[i])];
    unsigned char y = t.upper[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

}  // namespace

// SIZE_MAX as n: the walk ends only at a difference or at the shared terminator.
int compare_nocase(const char* a, const char* b) { return compare_upper(a, b, SIZE_MAX); }

int compare_nocase_n(const char* a, const char* b, size_t n) { return compare_upper(a, b, n); }

}  // namespace kiv
