// Text encodings, double-byte walking, name comparisons and wildcards. Names come as OEM
// code page text (archive headers), UTF-16 (headers and W calls) and ANSI (A calls).
// UTF-16 text is char16_t everywhere in the engine; only the Win32 backend casts it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

struct LeadByteTable {
  bool lead[256] = {};
  bool multi_byte = false;
};
// Filled once at start-up (init_lead_byte_table); tests may fill it to exercise DBCS names.
LeadByteTable& lead_byte_table();
void init_lead_byte_table();

inline bool is_lead_byte(unsigned char c) {
  const LeadByteTable& t = lead_byte_table();
  return t.multi_byte && t.lead[c];
}

// Conversions. Capacities count elements including the terminator; the output is always
// terminated when capacity > 0.
bool ansi_to_wide(const char* narrow, char16_t* out, size_t capacity);
bool wide_to_ansi(const char16_t* wide, char* out, size_t capacity);
// The same for a name shown to the user: a character the code page lacks becomes its default
// character ("?"), never a look-alike that would change the name (U for U-umlaut).
bool wide_to_ansi_shown(const char16_t* wide, char* out, size_t capacity);
void wide_to_bytes(const char16_t* wide, uint8_t* out, size_t count);
void bytes_to_wide(const uint8_t* bytes, char16_t* out, size_t count);
void oem_to_ansi(const char* src, char* dst);  // src and dst may be the same buffer
void ansi_to_oem(const char* src, char* dst);
char upper_char(char c);       // OEM character, upper-cased through ANSI
char upper_ansi_char(char c);  // CharUpperA of one byte
// One UTF-16 unit upper-cased (CharUpperW on Windows; Latin, Greek and Cyrillic elsewhere).
char16_t upper_wide_char(char16_t c);

// UTF-8 <-> UTF-16, used by the POSIX backend for file names and by the tools.
size_t utf8_to_wide(const char* utf8, char16_t* out, size_t capacity);
size_t wide_to_utf8(const char16_t* wide, char* out, size_t capacity);

// Double-byte walking over narrow ANSI text. char_next stays on a terminator.
const char* char_next(const char* p);
inline char* char_next(char* p) { return const_cast<char*>(char_next(static_cast<const char*>(p))); }
const char* find_char(const char* s, char c);
const char* find_last_char(const char* s, char c);

// Comparisons: 0 means equal.
int compare_nocase(const char* a, const char* b);
int compare_nocase_n(const char* a, const char* b, size_t n);
int compare_exact(const char* a, const char* b);
int compare_exact_n(const char* a, const char* b, size_t n);

// Wide string helpers.
size_t wlen(const char16_t* s);
void wcopy(char16_t* dst, const char16_t* src);
void wcopy_n(char16_t* dst, const char16_t* src, size_t n);  // stops after the terminator; no terminator added at n
void wcopy_bounded(char16_t* dst, const char16_t* src, size_t capacity);  // always terminated
void wappend(char16_t* dst, const char16_t* src);
const char16_t* wfind(const char16_t* s, char16_t c);
const char16_t* wfind_last(const char16_t* s, char16_t c);
const char16_t* wfind_any(const char16_t* s, const char16_t* set);
int wto_int(const char16_t* s);
int wcompare(const char16_t* a, const char16_t* b);

// Narrow helpers that keep every copy inside its buffer.
void copy_bounded(char* dst, const char* src, size_t capacity);  // always terminated
void append_bounded(char* dst, const char* src, size_t capacity);

// Wildcards.
bool wildcard_match(const char* mask, const char* name, bool case_sensitive);
bool mask_matches_path(const char* mask, const char* name, bool case_sensitive);
// The same rules over UTF-16, for names outside the ANSI code page; case is folded per unit.
bool wildcard_match(const char16_t* mask, const char16_t* name, bool case_sensitive);
bool mask_matches_path(const char16_t* mask, const char16_t* name, bool case_sensitive);

}  // namespace kiv
