// How a name pair reaches the POSIX file system: the UTF-16 name when there is one (the only
// lossless form), else the code page 1252 name, as UTF-8 with every backslash turned into
// a slash. Internal to the POSIX backend.
#pragma once
#include <cstddef>

namespace kiv {

constexpr size_t kNativePathSize = 4096;  // 1023 UTF-16 units need at most 3069 bytes

void native_name(const char* narrow, const char16_t* wide, char* out);  // out: kNativePathSize
// The reverse, for names the system hands back: a UTF-8 name as UTF-16.
void native_to_wide(const char* native, char16_t* out, size_t capacity);

}  // namespace kiv
