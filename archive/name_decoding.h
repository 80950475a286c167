// The two Unicode forms of an entry name: UTF-8 when the name field has no zero byte, and the
// compact encoding that follows the OEM name and its zero byte, which codes each unit against
// the OEM byte at the same position.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Decodes UTF-8 into at most max_units units plus a terminator (out holds max_units + 1).
// Stops at the first malformed sequence or a code point above U+10FFFF, keeping what was
// decoded. Returns the units written.
size_t decode_utf8_name(const uint8_t* src, size_t size, char16_t* out, size_t max_units);

// Decodes the compact form. reference is the name work area (the OEM text at its start) of
// reference_size bytes; encoded holds n bytes. out holds out_limit units; the result is
// terminated at the output position, or at out_limit - 1 when the limit was reached.
// A code whose bytes would lie past the n encoded bytes ends the decoding.
size_t decode_compact_name(const uint8_t* reference, size_t reference_size, const uint8_t* encoded,
                           size_t n, char16_t* out, size_t out_limit);

}  // namespace kiv
