// The Windows code pages an installer's texts meet: the one a script file was saved in, and
// the ANSI code pages of the machines it will run on. On Windows the system converts; on
// Linux the C library's iconv does, under the Windows names (CP1252, CP936, ...).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv_tools {

// The ANSI code page of the system kivpack runs on (1252 on Linux).
unsigned ansi_code_page();

// Whether kivpack can convert text of this code page.
bool code_page_known(unsigned cp);

// Decodes bytes of a code page to UTF-16 (appended to out). A byte the code page leaves
// undefined becomes the character of the same number, as Windows does for 1252.
bool decode_code_page(unsigned cp, const uint8_t* bytes, size_t size, kiv::WideArray& out);

// Whether the character (a whole code point) has a form of its own in the code page, without
// a best-fit stand-in.
bool code_page_has(unsigned cp, uint32_t code_point);

}  // namespace kiv_tools
