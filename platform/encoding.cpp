// The OS-free half of the text layer: the lead-byte table, double-byte walking, exact
// comparisons, UTF-16 byte pairs and UTF-8, and the bounded string helpers. The code page
// conversions and the case-folding comparisons belong to the backends.
#include "platform/encoding.h"

#include <climits>
#include <cstring>

namespace kiv {

// A function-local static, so the table exists on first call with every entry false and multi_byte
// false; until it is filled, is_lead_byte answers false for every byte and all text walks one byte
// at a time.
LeadByteTable& lead_byte_table() {
  static LeadByteTable table;
  return table;
}

// --- Double-byte walking ---

const char* char_next(const char* p) {
  if (*p == 0) return p;  // never step past the terminator
  // A lead byte followed by the terminator steps only one byte, so a cut-off pair never carries
  // the walk past the end.
  if (is_lead_byte(static_cast<unsigned char>(*p)) && p[1] != 0) return p + 2;
  return p + 1;
}

// Walking by character means a trail byte that equals c is never taken for a match; searching for
// 0 returns the terminator's position.
const char* find_char(const char* s, char c) {
  const char* p = s;
  for (; *p; p = char_next(p))
    if (*p == c) return p;
  return c == 0 ? p : nullptr;
}

const char* find_last_char(const char* s, char c) {
  const char* found = nullptr;
  const char* p = s;
  for (; *p; p = char_next(p))
    if (*p == c) found = p;
  return c == 0 ? p : found;
}

// --- Exact comparisons: no order, only equal (0) or not (-1) ---

int compare_exact(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : -1; }

int compare_exact_n(const char* a, const char* b, size_t n) {
  return std::strncmp(a, b, n) == 0 ? 0 : -1;
}

// --- UTF-16 as little-endian byte pairs ---

void wide_to_bytes(const char16_t* wide, uint8_t* out, size_t count) {
  // Stops after writing the terminator's pair, so count only bounds the output; a null string
  // writes one zero pair. For example, 0x00E9 becomes the bytes E9 00.
  for (size_t i = 0; i < count; i++) {
    char16_t c = wide ? wide[i] : 0;
    out[2 * i] = static_cast<uint8_t>(c & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(c >> 8);
    if (c == 0) break;
  }
}

void bytes_to_wide(const uint8_t* bytes, char16_t* out, size_t count) {
  for (size_t i = 0; i < count; i++) {
    char16_t c = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = c;
    if (c == 0) break;
  }
}

// --- UTF-8 <-> UTF-16 ---

size_t utf8_to_wide(const char* utf8, char16_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
  size_t n = 0;
  while (*s) {
    uint32_t cp;
    int extra;
    unsigned char c = *s;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      // A stray continuation byte or a byte from F8 up becomes one U+FFFD and consumes only
      // itself.
      cp = 0xFFFD;
      extra = -1;
    }
    s++;
    if (extra > 0) {
      int i = 0;
      // The first byte that is not a continuation, including the terminator, ends the sequence
      // unconsumed, so it starts the next character.
      for (; i < extra && (*s & 0xC0) == 0x80; i++, s++) cp = (cp << 6) | (*s & 0x3F);
      if (i < extra) cp = 0xFFFD;
      // Overlong forms and surrogate code points are not characters.
      static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
      // For example, C0 80 decodes to 0 with one extra byte, below 0x80, so it becomes U+FFFD; ED
      // A0 80 gives 0xD800, a surrogate, and is replaced too.
      if (cp != 0xFFFD && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)))
        cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      // Room is needed for both units and the terminator, so a pair never gets split: with
      // capacity 3 and one unit written, 1 + 2 >= 3 stops the conversion.
      if (n + 2 >= capacity) break;
      cp -= 0x10000;
      // For example, U+1F600 less 0x10000 is 0xF600, which gives the units D83D and DE00.
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      if (n + 1 >= capacity) break;
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  // Every write kept n below capacity - 1, so the terminator always fits.
  out[n] = 0;
  return n;
}

size_t wide_to_utf8(const char16_t* wide, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  const char16_t* s = wide ? wide : u"";
  size_t n = 0;
  while (*s) {
    uint32_t cp = *s++;
    // A high surrogate joins only with a low one that follows it; otherwise it becomes U+FFFD, and
    // the unit after it is left for the next pass.
    if (cp >= 0xD800 && cp < 0xDC00 && *s >= 0xDC00 && *s < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*s++ - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    unsigned char buf[4];
    size_t len;
    if (cp < 0x80) {
      buf[0] = static_cast<unsigned char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    // A character whose bytes do not all fit ends the output, which never holds a partial
    // sequence.
    if (n + len >= capacity) break;
    std::memcpy(out + n, buf, len);
    n += len;
  }
  out[n] = 0;
  return n;
}

// --- Wide string helpers ---

size_t wlen(const char16_t* s) {
  size_t n = 0;
  if (s)
    while (s[n]) n++;
  return n;
}

void wcopy(char16_t* dst, const char16_t* src) {
  if (!src) src = u"";
  // Unbounded: dst must have room for all of src and its terminator.
  while ((*dst++ = *src++) != 0) {
  }
}

void wcopy_n(char16_t* dst, const char16_t* src, size_t n) {
  if (!src) src = u"";
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
}

void wcopy_bounded(char16_t* dst, const char16_t* src, size_t capacity) {
  if (capacity == 0) return;
  if (!src) src = u"";
  // When both point to the same buffer, the text is only cut at capacity - 1.
  if (dst == src) {
    dst[capacity - 1] = 0;
    return;
  }
  size_t i = 0;
  // With capacity 4, u"abcdef" gives u"abc".
  for (; i + 1 < capacity && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

void wappend(char16_t* dst, const char16_t* src) { wcopy(dst + wlen(dst), src); }

const char16_t* wfind(const char16_t* s, char16_t c) {
  for (;; s++) {
    // The match is tested before the end, so searching for 0 returns the terminator.
    if (*s == c) return s;
    if (*s == 0) return nullptr;
  }
}

const char16_t* wfind_last(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; s++) {
    if (*s == c) found = s;
    if (*s == 0) return found;
  }
}

const char16_t* wfind_any(const char16_t* s, const char16_t* set) {
  for (; *s; s++)
    for (const char16_t* t = set; *t; t++)
      if (*s == *t) return s;
  return nullptr;
}

int wto_int(const char16_t* s) {
  // Saturates instead of overflowing: the digits come from archive names.
  long long v = 0;
  // Stops at the first non-digit, with no sign, so u"12a" gives 12 and a null string gives 0; the
  // cap at each step keeps v * 10 within long long.
  for (; s && *s >= u'0' && *s <= u'9'; s++) {
    v = v * 10 + (*s - u'0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(v);
}

int wcompare(const char16_t* a, const char16_t* b) {
  for (;; a++, b++) {
    // Unsigned unit values order the strings, and the terminator's 0 makes a prefix sort first.
    if (*a != *b) return *a < *b ? -1 : 1;
    if (*a == 0) return 0;
  }
}

// --- Narrow bounded helpers ---

void copy_bounded(char* dst, const char* src, size_t capacity) {
  if (capacity == 0) return;
  if (!src) src = "";
  if (dst == src) {
    dst[capacity - 1] = 0;
    return;
  }
  // strnlen reads at most capacity - 1 bytes, and memmove allows overlapping buffers; with
  // capacity 4, "hello" gives "hel".
  size_t n = strnlen(src, capacity - 1);
  std::memmove(dst, src, n);
  dst[n] = 0;
}

void append_bounded(char* dst, const char* src, size_t capacity) {
  if (capacity == 0) return;
  size_t used = strnlen(dst, capacity);
  // No terminator within capacity: the text is cut at its last element instead of being appended
  // to.
  if (used >= capacity) {
    dst[capacity - 1] = 0;
    return;
  }
  copy_bounded(dst + used, src, capacity - used);
}

}  // namespace kiv
