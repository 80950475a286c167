// Creating and destroying an archive reader, and the key for encrypted headers.
#include "archive/archive_reader.h"

#include "crypt/key_setup.h"
#include "platform/frontend.h"
#include "platform/memory.h"

namespace kiv {

ArchiveReader::ArchiveReader(ReaderOptions* run_options)
    : options(run_options ? run_options : &default_options) {}

ArchiveReader::~ArchiveReader() {
  file_header.extra_data.clear();
  subblock_header.extra_data.clear();
  secure_wipe(&default_options, sizeof default_options);
  secure_wipe(&header_decryptor, sizeof header_decryptor);
}

// Before each encrypted header: the run's password (asked for once when there is none yet)
// and the salt in front of the header give the key of this header.
bool ArchiveReader::prepare_header_key() {
  if (options->password[0] == 0)
    frontend().ask_password(PasswordFor::kArchiveHeaders, name, options->password,
                            static_cast<int>(kPasswordSize));
  if (options->password[0] == 0) return false;
  set_decrypt_key(header_decryptor, options->password, header_salt,
                  main_header.encrypt_version >= kNewKeySchemeVersion, false);
  return true;
}

}  // namespace kiv
