// What an archive reader takes from the options of the run that created it: the password
// for encrypted headers and sub-blocks. The extraction options of a run extend this record,
// so one object serves both; a reader created without options uses a default one of its own.
#pragma once
#include <cstddef>

namespace kiv {

constexpr size_t kPasswordSize = 128;

struct ReaderOptions {
  char password[kPasswordSize] = {};
};

}  // namespace kiv
