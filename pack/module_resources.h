// The resources a package author changes in the copy of the module that becomes an installer:
// the program icon (group 100, every image of an .ico file), the version information shown in
// Explorer's properties, and the execution level the manifest asks Windows for. The image is
// rebuilt with a new resource section; everything else of it stays byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"
#include "resources/module_ids.h"

namespace kiv {

constexpr uint32_t kModuleIconGroup = IDI_MODULE_ICON;
constexpr uint32_t kModuleBitmap = IDB_MODULE_BITMAP;  // the picture of the dialogs' left strip

class ModuleEdits {
 public:
  // Takes the bytes of an .ico file; false, with a reason, when they are no icon file.
  bool set_icon(const uint8_t* ico, size_t size, const char** error);
  // One VERSIONINFO string (CompanyName, FileDescription, FileVersion, ProductName,
  // ProductVersion, LegalCopyright and the other standard keys, in any case). FileVersion and
  // ProductVersion also give the numeric versions ("2.1.0.7"; missing parts are 0).
  bool add_version(const char16_t* key, const char16_t* value, const char** error);
  // Takes the bytes of a .bmp file with a 24-bit uncompressed image; false, with a reason,
  // when they are none. It becomes bitmap 101 (the file without its 14-byte file header).
  bool set_bitmap(const uint8_t* bmp, size_t size, const char** error);
  // asInvoker, highestAvailable or requireAdministrator.
  bool set_execution_level(const char* level, const char** error);

  bool empty() const { return icon_.empty() && version_.empty() && !level_ && bitmap_.empty(); }

  // The module with the edits applied. False, with a reason, when the module is damaged or
  // laid out so that its resources cannot be rebuilt in place.
  bool apply(const uint8_t* module, size_t size, ByteArray& out, const char** error) const;

 private:
  ByteArray icon_;
  ByteArray bitmap_;  // a packed DIB: header, then pixels
  WideArray version_;  // key, 0, value, 0, key, 0, ...
  const char* level_ = nullptr;
};

// Sets the image checksum of the PE32 image in file (module, or a whole installer).
bool set_pe_checksum(uint8_t* file, size_t size);

}  // namespace kiv
