// The system side of restoring NTFS metadata: process privileges, security descriptors and
// the raw times of an entry around the writing of one of its streams. Win32 does the real
// work; the POSIX backend has no descriptors and no privileges (the engine does not call
// them there, since the system reports itself as not of the NT family).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Security information flags of SetFileSecurity.
constexpr uint32_t kSecurityOwner = 0x1;
constexpr uint32_t kSecurityGroup = 0x2;
constexpr uint32_t kSecurityDacl = 0x4;
constexpr uint32_t kSecuritySacl = 0x8;

// Enables the security privilege (true when granted: a SACL may then be set) and the restore
// privilege for the process. The caller makes sure this runs once.
bool enable_security_privileges();

// Sets a self-relative security descriptor of size bytes on the named file or folder.
bool set_file_security(const char* name, const char16_t* wide, uint32_t information,
                       const uint8_t* descriptor, size_t size);

// What writing a stream must not change: the entry's attributes and its times as the system
// keeps them (UTC file times, 0 when the system has none).
struct EntryState {
  uint32_t attributes = 0;
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t modification = 0;
};
bool read_entry_state(const char* name, const char16_t* wide, EntryState* state);
// Opens the entry for update with shared writing and puts the three times back.
bool restore_entry_times(const char* name, const char16_t* wide, const EntryState& state);

}  // namespace kiv
