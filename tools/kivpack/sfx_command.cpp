// kivpack sfx: an installer in one step (pack the files straight behind the module) or from an
// existing archive; the module's copy may get its own icon, version information and execution
// level, and the finished file a signature made by osslsigncode.
#include <cstdio>
#include <cstring>

#include "pack/archive_sink.h"
#include "pack/data_source.h"
#include "pack/module_resources.h"
#include "pack/pe_image.h"
#include "pack/sfx_assembly.h"
#include "platform/disk_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/pack_commands.h"
#include "tools/kivpack/reproducible.h"

namespace kiv_tools {

bool read_whole_file(const char* arg, kiv::ByteArray& out) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  kiv::DiskFile f;
  f.report_errors = false;
  if (!f.open(narrow, wide)) return false;
  out.resize(0);
  uint8_t chunk[65536];
  for (;;) {
    int n = f.read(chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

namespace {

constexpr uint8_t kSignature[7] = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};

// The first bytes of a file named by an argument; 0 when it cannot be read.
size_t file_head(const char* arg, uint8_t* out, size_t size) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  kiv::DiskFile f;
  f.report_errors = false;
  if (!f.open(narrow, wide)) return 0;
  int n = f.read(out, static_cast<int>(size));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool is_archive_file(const char* arg) {
  uint8_t head[7];
  return file_head(arg, head, 7) == 7 && std::memcmp(head, kSignature, 7) == 0;
}

// A module without an archive: a file that holds no archive signature. (An installer made
// before holds one, so "kivpack sfx OLD.exe A.kiv B" still packs A.kiv and B into OLD.exe.)
bool is_bare_module(const char* arg) {
  kiv::ByteArray bytes;
  if (!read_whole_file(arg, bytes) || bytes.size() < 2) return false;
  for (size_t i = 0; i + 7 <= bytes.size(); i++)
    if (bytes[i] == 'K' && std::memcmp(bytes.data() + i, kSignature, 7) == 0) return false;
  return true;
}

bool file_exists(const char* arg) {
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(arg, narrow, wide);
  uint32_t attr = kiv::get_attributes(narrow, wide);
  return attr != kiv::kInvalidAttributes && !kiv::is_directory(attr);
}

// The module beside kivpack (an installed set), in a share folder next to its bin folder, or
// where the build tree makes it: build/win32/app/gui/kivsfx.exe seen from build/host/tools/
// or from build/win32/tools/.
bool find_module(char* out, size_t capacity) {
  char self[kiv::kPathSize];
  if (!kiv::own_program_path(self, sizeof self, arguments_are_utf8())) return false;
#if defined(_WIN32)
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  char* slash = std::strrchr(self, sep);
  if (!slash) return false;
  slash[1] = 0;
  const char* const relative[] = {"kivsfx.exe", "../share/kivsfx/kivsfx.exe", "../../win32/app/gui/kivsfx.exe",
                                  "../app/gui/kivsfx.exe"};
  for (const char* r : relative) {
    char candidate[kiv::kPathSize];
    if (std::strlen(self) + std::strlen(r) >= sizeof candidate) continue;
    std::strcpy(candidate, self);
    std::strcat(candidate, r);
    for (char* p = candidate; *p; p++)
      if (*p == '/' || *p == '\\') *p = sep;
    if (file_exists(candidate) && std::strlen(candidate) < capacity) {
      std::strcpy(out, candidate);
      return true;
    }
  }
  return false;
}

struct SfxSettings {
  const char* module = nullptr;
  const char* translation = nullptr;
  const char* icon = nullptr;
  const char* image = nullptr;
  const char* elevation = nullptr;
  const char* sign_cert = nullptr;
  const char* sign_key = nullptr;
  const char* sign_password_file = nullptr;
  const char* timestamp = nullptr;
  kiv::GrowArray<const char*> versions;
  bool pack_options = false;
};

// The version KEY=VALUE arguments into the edits; false (reported) on a bad one.
bool add_versions(const SfxSettings& s, kiv::ModuleEdits& edits) {
  for (const char* kv : s.versions) {
    const char* eq = std::strchr(kv, '=');
    if (!eq || eq == kv) {
      print_text(kiv::kStderr, "kivpack: --version takes KEY=VALUE, not %s\n", kv);
      return false;
    }
    char key[256];
    size_t n = static_cast<size_t>(eq - kv);
    if (n >= sizeof key) n = sizeof key - 1;
    std::memcpy(key, kv, n);
    key[n] = 0;
    char16_t wkey[256], wvalue[2048];
    char narrow[kiv::kPathSize];
    arg_to_names(key, narrow, wkey);
    arg_to_wide(eq + 1, wvalue, 2048);
    const char* error = nullptr;
    if (!edits.add_version(wkey, wvalue, &error)) {
      print_text(kiv::kStderr, "kivpack: --version %s: %s\n", kv, error);
      return false;
    }
  }
  return true;
}

// Writes the image checksum over the whole installer: the module's header is at its start.
bool seal_checksum(const char* narrow, const char16_t* wide) {
  kiv::DiskFile f;
  f.report_errors = false;
  if (!f.open(narrow, wide, true)) return false;
  uint8_t head[4096];
  int n = f.read(head, sizeof head);
  size_t checksum_at = 0;
  if (n < 0) return false;
  // A module of another kind keeps its header as it is.
  if (!kiv::pe_checksum_offset(head, static_cast<size_t>(n), &checksum_at)) return f.close();
  kiv::PeChecksum sum(checksum_at);
  sum.update(head, static_cast<size_t>(n));
  static uint8_t chunk[1 << 16];
  for (;;) {
    int r = f.read(chunk, sizeof chunk);
    if (r < 0) return false;
    if (r == 0) break;
    sum.update(chunk, static_cast<size_t>(r));
  }
  uint8_t value[4];
  kiv::pe_put32(value, sum.finish());
  if (!f.seek(static_cast<int64_t>(checksum_at), kiv::kSeekBegin)) return false;
  f.write(value, 4);
  return f.close();
}

void remove_file(const char* narrow, const char16_t* wide) { kiv::delete_file(narrow, wide); }

// With SOURCE_DATE_EPOCH set, the module's link time stamp becomes that time, so that two
// builds of the same tree give the same installer.
void stamp_source_date(kiv::ByteArray& module) {
  uint64_t seconds = 0;
  if (!source_date_epoch(&seconds)) return;
  kiv::PeImage image;
  const char* error = nullptr;
  if (!kiv::parse_pe_image(module.data(), module.size(), &image, &error)) return;
  if (image.pe_offset + 12 > module.size()) return;
  kiv::pe_put32(module.data() + image.pe_offset + 8, static_cast<uint32_t>(seconds));
}

int sign_installer(const SfxSettings& s, const char* unsigned_arg, const char* out_arg) {
  const char* argv[20];
  int n = 0;
  argv[n++] = "osslsigncode";
  argv[n++] = "sign";
  argv[n++] = "-certs";
  argv[n++] = s.sign_cert;
  argv[n++] = "-key";
  argv[n++] = s.sign_key;
  if (s.sign_password_file) {
    argv[n++] = "-readpass";
    argv[n++] = s.sign_password_file;
  }
  argv[n++] = "-h";
  argv[n++] = "sha256";
  if (s.timestamp) {
    argv[n++] = "-ts";
    argv[n++] = s.timestamp;
  }
  argv[n++] = "-in";
  argv[n++] = unsigned_arg;
  argv[n++] = "-out";
  argv[n++] = out_arg;
  argv[n] = nullptr;
  std::fflush(stdout);
  int rc = kiv::run_program(argv, arguments_are_utf8());
  if (rc < 0) print_text(kiv::kStderr, "kivpack: cannot start osslsigncode (is it installed?)\n");
  else if (rc != 0) print_text(kiv::kStderr, "kivpack: osslsigncode failed (exit code %d)\n", rc);
  return rc == 0 ? 0 : 2;
}

}  // namespace

void print_sfx_help(FILE* out) {
  std::fprintf(out,
               "Usage:\n"
               "  kivpack sfx [OPTIONS] [PACK OPTIONS] OUT.exe FILES...\n"
               "      Packs FILES and folders (as kivpack a does) into the installer OUT.exe.\n"
               "  kivpack sfx [OPTIONS] ARCHIVE OUT.exe\n"
               "      Makes the installer OUT.exe of an existing archive.\n"
               "  kivpack sfx [OPTIONS] MODULE ARCHIVE OUT.exe\n"
               "      The same with the module named (as --module MODULE).\n"
               "Options:\n"
               "  --module FILE      the module; by default kivsfx.exe beside kivpack,\n"
               "                     in ../share/kivsfx/, or the one the build tree makes\n"
               "  -t FILE            translation table, lines KEY=\"text\"\n"
               "                     (ready ones in examples/translations/)\n"
               "  --icon FILE.ico    the installer's icon: every image of the .ico file\n"
               "  --image FILE.bmp   the picture in the dialogs' left strip (24-bit BMP)\n"
               "  --version KEY=VALUE  version information; KEY is ProductName,\n"
               "                     ProductVersion, FileDescription, CompanyName,\n"
               "                     LegalCopyright, FileVersion, Comments, InternalName,\n"
               "                     LegalTrademarks, OriginalFilename, PrivateBuild or\n"
               "                     SpecialBuild. FileVersion and ProductVersion (2.1.0.7)\n"
               "                     also set the numeric versions. Repeat for each key.\n"
               "  --elevation LEVEL  what Windows asks for when the installer starts:\n"
               "                     asInvoker (the module's default), highestAvailable or\n"
               "                     requireAdministrator. Without it, a script whose Path\n"
               "                     lies under Program Files (and that is no TempMode\n"
               "                     setup) makes it requireAdministrator.\n"
               "  --sign CERT KEY    sign the installer with osslsigncode; CERT is the\n"
               "                     certificate or chain (PEM or DER), KEY its private key\n"
               "  --sign-password FILE  the private key's password, read from FILE\n"
               "  --timestamp URL    an RFC 3161 timestamp server for the signature\n"
               "  -h, --help         this text\n"
               "Pack options (first form only): -m0..-m5, -mf, -mf-, -c, -po, -pm, -s, -mtN,\n"
               "  -z SCRIPT, -pPASSWORD, -hpPASSWORD (see kivpack a --help). Volumes (-v) are\n"
               "  made with kivpack a.\n"
               "Exit codes: 0 success, 1 warnings (files that could not be read), 2 failure.\n");
}

int sfx_command(int argc, char** argv) {
  SfxSettings s;
  PackSettings pack;
  kiv::GrowArray<char*> positional;
  bool options_end = false;
  for (int i = 0; i < argc; i++) {
    char* a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        print_text(kiv::kStderr, "kivpack: %s needs a value (see kivpack sfx --help)\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (options_end || a[0] != '-' || !a[1]) {
      positional.push(a);
    } else if (!std::strcmp(a, "--")) {
      options_end = true;
    } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      print_sfx_help(stdout);
      return 0;
    } else if (!std::strcmp(a, "--module")) {
      if (!(s.module = value(a))) return 2;
    } else if (!std::strcmp(a, "-t")) {
      if (!(s.translation = value(a))) return 2;
    } else if (!std::strncmp(a, "-t", 2) && a[2] != '-') {
      s.translation = a + 2;
    } else if (!std::strcmp(a, "--icon")) {
      if (!(s.icon = value(a))) return 2;
    } else if (!std::strcmp(a, "--image")) {
      if (!(s.image = value(a))) return 2;
    } else if (!std::strcmp(a, "--version")) {
      const char* v = value(a);
      if (!v) return 2;
      s.versions.push(v);
    } else if (!std::strcmp(a, "--elevation")) {
      if (!(s.elevation = value(a))) return 2;
    } else if (!std::strcmp(a, "--sign")) {
      if (!(s.sign_cert = value(a)) || !(s.sign_key = value(a))) return 2;
    } else if (!std::strcmp(a, "--sign-password")) {
      if (!(s.sign_password_file = value(a))) return 2;
    } else if (!std::strcmp(a, "--timestamp")) {
      if (!(s.timestamp = value(a))) return 2;
    } else {
      int r = parse_pack_option(argc, argv, &i, pack);
      if (r < 0) return 2;
      if (r == 0) {
        print_text(kiv::kStderr, "kivpack: unknown option %s (see kivpack sfx --help)\n", a);
        return 2;
      }
      s.pack_options = true;
    }
  }
  if (s.timestamp && !s.sign_cert) {
    print_text(kiv::kStderr, "kivpack: --timestamp goes with --sign\n");
    return 2;
  }

  // Which form: a bare module followed by an archive, an archive alone, or files to pack.
  const char* archive_arg = nullptr;
  const char* out_arg = nullptr;
  char** files = nullptr;
  int file_count = 0;
  size_t np = positional.size();
  if (np == 3 && !s.pack_options && !s.module && is_archive_file(positional[1]) && is_bare_module(positional[0])) {
    s.module = positional[0];
    archive_arg = positional[1];
    out_arg = positional[2];
  } else if (np == 2 && !s.pack_options && is_archive_file(positional[0])) {
    archive_arg = positional[0];
    out_arg = positional[1];
  } else if (np >= 2) {
    out_arg = positional[0];
    files = positional.data() + 1;
    file_count = static_cast<int>(np - 1);
    // The installer replaces OUT: never an archive that was probably meant as the input.
    if (is_archive_file(out_arg)) {
      std::fprintf(stderr,
                   "kivpack: %s is an archive and would be overwritten; to make an installer of it, name it "
                   "first and the installer second, without pack options\n",
                   out_arg);
      return 2;
    }
    if (pack.volume_size > 0) {
      print_text(kiv::kStderr,
                 "kivpack: an installer is made in one step without volumes; use kivpack a -v and "
                 "kivpack sfx ARCHIVE OUT.exe\n");
      return 2;
    }
  } else {
    std::fprintf(stderr, "Usage: kivpack sfx [OPTIONS] OUT.exe FILES... | ARCHIVE OUT.exe (see kivpack sfx --help)\n");
    return 2;
  }

  char module_path[kiv::kPathSize];
  if (!s.module) {
    if (!find_module(module_path, sizeof module_path)) {
      print_text(kiv::kStderr, "kivpack: cannot find the module kivsfx.exe beside kivpack; name it with --module\n");
      return 2;
    }
    s.module = module_path;
  }
  kiv::ByteArray module, block;
  if (!read_whole_file(s.module, module)) {
    print_text(kiv::kStderr, "kivpack: cannot read %s\n", s.module);
    return 2;
  }
  kiv::ModuleEdits edits;
  const char* error = nullptr;
  bool module_is_image = false;
  {
    // Only the resource edits need a sound image; a plain copy takes any module as it is.
    kiv::PeImage image;
    module_is_image = kiv::parse_pe_image(module.data(), module.size(), &image, &error);
    if (!module_is_image) print_text(kiv::kStderr, "kivpack: note: %s: %s\n", s.module, error);
  }
  if (s.icon) {
    kiv::ByteArray ico;
    if (!read_whole_file(s.icon, ico)) {
      print_text(kiv::kStderr, "kivpack: cannot read %s\n", s.icon);
      return 2;
    }
    if (!edits.set_icon(ico.data(), ico.size(), &error)) {
      print_text(kiv::kStderr, "kivpack: %s: %s\n", s.icon, error);
      return 2;
    }
  }
  if (s.image) {
    kiv::ByteArray bmp;
    if (!read_whole_file(s.image, bmp)) {
      print_text(kiv::kStderr, "kivpack: cannot read %s\n", s.image);
      return 2;
    }
    if (!edits.set_bitmap(bmp.data(), bmp.size(), &error)) {
      print_text(kiv::kStderr, "kivpack: %s: %s\n", s.image, error);
      return 2;
    }
  }
  if (!add_versions(s, edits)) return 2;
  if (!s.elevation && module_is_image) {
    kiv::ByteArray script;
    bool have = files ? pack.comment_file && read_whole_file(pack.comment_file, script)
                      : archive_script(archive_arg, script);
    if (have && script_needs_administrator(script.data(), script.size())) {
      s.elevation = "requireAdministrator";
      std::fprintf(stderr,
                   "kivpack: the script installs under Program Files: the installer asks for administrator "
                   "rights (--elevation asInvoker keeps it from asking)\n");
    }
  }
  if (s.elevation && !edits.set_execution_level(s.elevation, &error)) {
    print_text(kiv::kStderr, "kivpack: --elevation %s: %s\n", s.elevation, error);
    return 2;
  }
  if (!edits.empty()) {
    kiv::ByteArray edited;
    if (!edits.apply(module.data(), module.size(), edited, &error)) {
      print_text(kiv::kStderr, "kivpack: %s: %s\n", s.module, error);
      return 2;
    }
    module.resize(0);
    module.append(edited.data(), edited.size());
  }
  stamp_source_date(module);
  if (s.translation) {
    kiv::ByteArray text;
    if (!read_whole_file(s.translation, text)) {
      print_text(kiv::kStderr, "kivpack: cannot read %s\n", s.translation);
      return 2;
    }
    if (!kiv::make_translation_block(text.data(), text.size(), block)) {
      print_text(kiv::kStderr, "kivpack: %s holds a zero byte or is longer than 64 KB\n", s.translation);
      return 2;
    }
  }
  if (!kiv::check_sfx_layout(module.data(), module.size(), block, &error)) {
    print_text(kiv::kStderr, "kivpack: %s\n", error);
    return 2;
  }

  // A signed installer is written under a name of its own first; osslsigncode makes OUT.
  char target_arg[kiv::kPathSize];
  if (std::strlen(out_arg) + sizeof ".unsigned" > sizeof target_arg) {
    print_text(kiv::kStderr, "kivpack: the name %s is too long\n", out_arg);
    return 2;
  }
  std::snprintf(target_arg, sizeof target_arg, "%s%s", out_arg, s.sign_cert ? ".unsigned" : "");
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(target_arg, narrow, wide);
  int rc = 0;
  {
    kiv::DiskFile out;
    if (!out.create(narrow, wide)) {
      print_text(kiv::kStderr, "kivpack: cannot create %s\n", target_arg);
      return 2;
    }
    kiv::FileArchiveSink sink(out);
    if (archive_arg) {
      char an[kiv::kPathSize];
      char16_t aw[kiv::kPathSize];
      arg_to_names(archive_arg, an, aw);
      kiv::DiskFile archive;
      archive.report_errors = false;
      if (!archive.open(an, aw)) {
        print_text(kiv::kStderr, "kivpack: cannot open %s\n", archive_arg);
        return 2;
      }
      kiv::FileDataSource source(archive);
      if (!kiv::assemble_sfx(sink, module.data(), module.size(), block, source, &error)) {
        print_text(kiv::kStderr, "kivpack: %s\n", error);
        return 2;  // the output object deletes the file it created
      }
    } else {
      if (!sink.write(module.data(), module.size()) || (!block.empty() && !sink.write(block.data(), block.size()))) {
        print_text(kiv::kStderr, "kivpack: cannot write %s\n", target_arg);
        return 2;
      }
      kiv::InstallerVolume volume(sink);
      bool wrote = false;
      rc = pack_files(pack, volume, files, file_count, &wrote);
      if (!wrote) return 2;
    }
    if (!out.close()) {
      print_text(kiv::kStderr, "kivpack: cannot write %s\n", target_arg);
      out.remove();
      return 2;
    }
  }
  if (!seal_checksum(narrow, wide)) {
    print_text(kiv::kStderr, "kivpack: cannot write %s\n", target_arg);
    remove_file(narrow, wide);
    return 2;
  }
  if (s.sign_cert) {
    char on[kiv::kPathSize];
    char16_t ow[kiv::kPathSize];
    arg_to_names(out_arg, on, ow);
    remove_file(on, ow);
    int sign_rc = sign_installer(s, target_arg, out_arg);
    remove_file(narrow, wide);
    if (sign_rc != 0) {
      remove_file(on, ow);
      return sign_rc;
    }
  }
  return rc;
}

}  // namespace kiv_tools
