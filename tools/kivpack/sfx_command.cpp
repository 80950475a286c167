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
#include "archive/block_format.h"
#include "archive/volume_names.h"
#include "platform/disk_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/output_checks.h"
#include "tools/kivpack/pack_commands.h"
#include "tools/kivpack/pack_names.h"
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
bool seal_checksum(kiv::OutputFile& f) {
  uint8_t head[4096];
  int64_t n = f.read_at(0, head, sizeof head);
  size_t checksum_at = 0;
  if (n < 0) return false;
  // A module of another kind keeps its header as it is.
  if (!kiv::pe_checksum_offset(head, static_cast<size_t>(n), &checksum_at)) return true;
  kiv::PeChecksum sum(checksum_at);
  sum.update(head, static_cast<size_t>(n));
  static uint8_t chunk[1 << 16];
  for (uint64_t at = static_cast<uint64_t>(n);;) {
    int64_t r = f.read_at(at, chunk, sizeof chunk);
    if (r < 0) return false;
    if (r == 0) break;
    sum.update(chunk, static_cast<size_t>(r));
    at += static_cast<uint64_t>(r);
  }
  uint8_t value[4];
  kiv::pe_put32(value, sum.finish());
  return f.write_at(checksum_at, value, 4);
}

// The line of osslsigncode's output that says what went wrong: the first that reads as an
// error, else the first that is not empty.
void first_error_line(const kiv::ByteArray& output, char* out, size_t capacity) {
  out[0] = 0;
  const char* text = reinterpret_cast<const char*>(output.data());
  size_t size = output.size();
  const char* const kWords[] = {"rror", "ailed", "annot", "nable", "nvalid", "ad password", "ad decrypt"};
  for (int pass = 0; pass < 2 && !out[0]; pass++) {
    for (size_t at = 0; at < size;) {
      size_t end = at;
      while (end < size && text[end] != '\n' && text[end] != '\r') end++;
      size_t n = end - at < capacity - 1 ? end - at : capacity - 1;
      if (n > 0) {
        char line[512];
        size_t m = n < sizeof line - 1 ? n : sizeof line - 1;
        std::memcpy(line, text + at, m);
        line[m] = 0;
        bool wanted = pass == 1;
        for (const char* w : kWords) wanted = wanted || std::strstr(line, w);
        if (wanted) {
          kiv::copy_bounded(out, line, capacity);
          return;
        }
      }
      at = end + 1;
    }
  }
}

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

// An output's temporary as an argument for another program, in the form kivpack's own take.
void temp_arg(const kiv::OutputFile& f, char* out, size_t capacity) {
  if (arguments_are_ansi()) {
    kiv::copy_bounded(out, f.temp_name(), capacity);
    return;
  }
  char16_t wide[kiv::kPathSize];
  if (f.temp_wide()[0])
    kiv::wcopy_bounded(wide, f.temp_wide(), kiv::kPathSize);
  else
    kiv::ansi_to_wide(f.temp_name(), wide, kiv::kPathSize);
  kiv::wide_to_utf8(wide, out, capacity);
}

// The certificate, the key and the password file, read before any packing: what is missing
// or cannot work is said now, not after minutes of work.
bool check_signing(const SfxSettings& s) {
  kiv::ByteArray bytes;
  const char* const files[] = {s.sign_cert, s.sign_key, s.sign_password_file};
  const char* const what[] = {"certificate", "key", "password file"};
  for (int i = 0; i < 3; i++) {
    if (!files[i]) continue;
    if (!check_input(files[i], false)) return false;
    if (!read_whole_file(files[i], bytes) || bytes.empty()) {
      print_text(kiv::kStderr, "kivpack: the %s %s is empty or cannot be read\n", what[i], files[i]);
      return false;
    }
    if (i == 1 && !s.sign_password_file) {
      // osslsigncode would ask for the password at the terminal, once for each way it tries.
      bytes.push(0);
      const char* text = reinterpret_cast<const char*>(bytes.data());
      if (std::strstr(text, "ENCRYPTED")) {
        print_text(kiv::kStderr,
                   "kivpack: the key %s is encrypted: name a file that holds its password with "
                   "--sign-password FILE\n",
                   files[i]);
        return false;
      }
    }
  }
  return true;
}

// The name of an installer of a volume set: the first volume's name with .exe for its
// extension; the installer looks for the next volume by its own name as the set does.
void installer_name_for(const char* archive_arg, char* out, size_t capacity) {
  kiv::copy_bounded(out, archive_arg, capacity);
  char* name = out;
  for (char* p = out; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  char* dot = std::strrchr(name, '.');
  if (dot) *dot = 0;
  if (std::strlen(out) + 5 <= capacity) std::strcat(out, ".exe");
}

// For an installer of a volume set: the name the installer will look for next must be the
// set's second volume. False (reported) when it is not.
bool continues_set(const char* archive_arg, const char* out_arg, uint16_t flags) {
  bool old_style = (flags & kiv::kMainNewNaming) == 0;
  char next_of_set[kiv::kPathSize], next_of_out[kiv::kPathSize];
  char16_t unused[kiv::kPathSize];
  arg_to_names(archive_arg, next_of_set, unused);
  arg_to_names(out_arg, next_of_out, unused);
  kiv::next_volume_name(next_of_set, old_style);
  kiv::next_volume_name(next_of_out, old_style);
  kiv::FileIdentity a, b;
  if (kiv::file_identity(next_of_set, nullptr, &a) && kiv::file_identity(next_of_out, nullptr, &b) && a == b)
    return true;
  char wanted[kiv::kPathSize];
  installer_name_for(archive_arg, wanted, sizeof wanted);
  print_text(kiv::kStderr,
             "kivpack: %s is the first volume of a set; an installer of it finds the next volume by its own "
             "name, and as %s it would look for %s instead of %s. Name it %s\n",
             archive_arg, out_arg, next_of_out, next_of_set, wanted);
  return false;
}

// Whether "sfx A B" means an installer B of the archive A: A must be a Kiv archive or an
// installer. An installer A with a file at B that is no installer reads as packing B into a
// new A instead, the one reading that replaces no file of the user's.
bool short_form(const char* a, const char* b, KivHead* head) {
  KivFile kind = kiv_file_kind(a, head);
  if (kind != KivFile::kArchive && kind != KivFile::kInstaller) return false;
  KivFile out_kind = kiv_file_kind(b);
  return !(kind == KivFile::kInstaller && out_kind != KivFile::kMissing && out_kind != KivFile::kInstaller);
}

int sign_installer(const SfxSettings& s, const char* unsigned_arg, const char* signed_arg, const char* out_arg) {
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
  argv[n++] = signed_arg;
  argv[n] = nullptr;
  std::fflush(stdout);
  // Its own words go to the user only when it fails, and then only the line that says why.
  kiv::ByteArray output;
  int rc = kiv::run_program_captured(argv, arguments_are_utf8(), output);
  if (rc < 0) {
    print_text(kiv::kStderr, "kivpack: cannot start osslsigncode to sign %s (is it installed?)\n", out_arg);
  } else if (rc != 0) {
    char line[512];
    first_error_line(output, line, sizeof line);
    print_text(kiv::kStderr, "kivpack: osslsigncode could not sign %s (exit code %d)%s%s\n", out_arg, rc,
               line[0] ? ": " : "", line);
  }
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
               "Pack options (first form only): -m0..-m5, -mf, -mf-, -c, --prefer, -po, -pm,\n"
               "  -s, --scan-order, -mtN,\n"
               "  -z SCRIPT, -pPASSWORD, -hpPASSWORD (see kivpack a --help). Volumes (-v) are\n"
               "  made with kivpack a; an installer of a set's first volume must continue the\n"
               "  set's names (vol.part1.exe for vol.part1.kiv, vol.exe for vol.kiv), since it\n"
               "  finds the next volume by its own name.\n"
               "The short form takes ARCHIVE only when it is a Kiv archive or an installer; a\n"
               "file at OUT.exe is replaced only when it is an installer. OUT.exe is written\n"
               "under a temporary name and takes its place only when complete and signed.\n"
               "%s",
               kExitCodesHelp);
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
  if (s.sign_password_file && !s.sign_cert) {
    print_text(kiv::kStderr, "kivpack: --sign-password goes with --sign\n");
    return 2;
  }
  if (s.sign_cert && !check_signing(s)) return 2;

  // Which form: a bare module followed by an archive, an archive alone, or files to pack.
  const char* archive_arg = nullptr;
  const char* out_arg = nullptr;
  char** files = nullptr;
  int file_count = 0;
  size_t np = positional.size();
  KivHead head;
  if (np == 3 && !s.pack_options && !s.module && kiv_file_kind(positional[1]) == KivFile::kArchive &&
      is_bare_module(positional[0])) {
    s.module = positional[0];
    archive_arg = positional[1];
    out_arg = positional[2];
  } else if (np == 2 && !s.pack_options && short_form(positional[0], positional[1], &head)) {
    archive_arg = positional[0];
    out_arg = positional[1];
    // The installer replaces OUT: only when nothing is there or an installer.
    KivFile out_kind = kiv_file_kind(out_arg);
    if (out_kind != KivFile::kMissing && out_kind != KivFile::kInstaller) {
      print_text(kiv::kStderr,
                 "kivpack: %s exists and is no installer; it is left as it is.\n"
                 "  Read as 'kivpack sfx ARCHIVE OUT.exe', this would replace it with an installer of %s;\n"
                 "  read as 'kivpack sfx OUT.exe FILES', it would pack it into %s.\n"
                 "  Name an installer that does not exist yet, or give a pack option (-m3) for the second.\n",
                 out_arg, archive_arg, archive_arg);
      return 2;
    }
    if ((head.flags & kiv::kMainVolume) && !continues_set(archive_arg, out_arg, head.flags)) return 2;
  } else if (np >= 2) {
    out_arg = positional[0];
    files = positional.data() + 1;
    file_count = static_cast<int>(np - 1);
    // The installer replaces OUT: never a file that was probably meant as an input.
    KivFile out_kind = kiv_file_kind(out_arg);
    if (out_kind != KivFile::kMissing && out_kind != KivFile::kInstaller) {
      if (np == 2 && !s.pack_options)
        print_text(kiv::kStderr,
                   "kivpack: %s exists and is no installer; it is left as it is.\n"
                   "  Read as 'kivpack sfx ARCHIVE OUT.exe', %s is no Kiv archive to make an installer of;\n"
                   "  read as 'kivpack sfx OUT.exe FILES', it would be replaced by an installer of %s.\n"
                   "  Name an installer that does not exist yet, or an archive first and the installer second.\n",
                   out_arg, out_arg, positional[1]);
      else
        print_text(kiv::kStderr,
                   "kivpack: %s exists and is no installer, and would be replaced; it is left as it is (to make "
                   "an installer of an archive, name the archive first and the installer second, without pack "
                   "options)\n",
                   out_arg);
      return 2;
    }
    if (pack.volume_size > 0) {
      print_text(kiv::kStderr,
                 "kivpack: an installer is made in one step without volumes; use kivpack a -v and "
                 "kivpack sfx ARCHIVE OUT.exe\n");
      return 2;
    }
    bool inputs_ok = !pack.comment_file || check_input(pack.comment_file, false);
    if (pack.license_file) inputs_ok = check_input(pack.license_file, false) && inputs_ok;
    inputs_ok = check_pack_inputs(pack.base_dir, files, file_count) && inputs_ok;
    if (!inputs_ok) return 2;
  } else {
    std::fprintf(stderr, "Usage: kivpack sfx [OPTIONS] OUT.exe FILES... | ARCHIVE OUT.exe (see kivpack sfx --help)\n");
    return 2;
  }
  if (!check_target(out_arg)) return 2;
  if (s.module && !check_input(s.module, false)) return 2;
  if (s.icon && !check_input(s.icon, false)) return 2;
  if (s.image && !check_input(s.image, false)) return 2;
  if (s.translation && !check_input(s.translation, false)) return 2;
  if (archive_arg && !check_input(archive_arg, false)) return 2;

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

  // The installer is written under a temporary name beside OUT and takes its place only when
  // complete (and signed): a failure or an interrupt leaves what was at OUT as it was.
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(out_arg, narrow, wide);
  kiv::OutputFile out;
  if (!out.begin(narrow, wide)) {
    print_failure("cannot write", out_arg, out.error_code());
    return kWriteFailed;
  }
  int rc = 0;
  kiv::OutputArchiveSink sink(out);
  if (archive_arg) {
    char an[kiv::kPathSize];
    char16_t aw[kiv::kPathSize];
    arg_to_names(archive_arg, an, aw);
    kiv::DiskFile archive;
    archive.report_errors = false;
    if (!archive.open(an, aw)) {
      print_failure("cannot open", archive_arg, kiv::last_system_error());
      return 2;
    }
    // An installer given as the archive lends its archive, without the module in front of it.
    if (head.offset > 0 && !archive.seek(head.offset, kiv::kSeekBegin)) {
      print_failure("cannot read", archive_arg, kiv::last_system_error());
      return 2;
    }
    kiv::FileDataSource source(archive);
    if (!kiv::assemble_sfx(sink, module.data(), module.size(), block, source, &error)) {
      if (out.failed()) {
        print_failure("cannot write", out_arg, out.error_code());
        return kWriteFailed;
      }
      print_text(kiv::kStderr, "kivpack: %s\n", error);
      return 2;  // the output removes its temporary
    }
  } else {
    if (!sink.write(module.data(), module.size()) || (!block.empty() && !sink.write(block.data(), block.size()))) {
      print_failure("cannot write", out_arg, out.error_code());
      return kWriteFailed;
    }
    OutputExclusion exclusion;
    exclusion.add(out_arg, false, false);
    pack.exclusion = &exclusion;
    kiv::InstallerVolume volume(sink);
    bool wrote = false;
    rc = pack_files(pack, volume, files, file_count, &wrote);
    if (!wrote) {
      if (out.failed()) {
        print_failure("cannot write", out_arg, out.error_code());
        return kWriteFailed;
      }
      return 2;
    }
  }
  if (!seal_checksum(out) || !out.close()) {
    print_failure("cannot write", out_arg, out.error_code());
    return kWriteFailed;
  }
  if (!s.sign_cert) {
    if (!out.commit()) {
      print_failure("cannot write", out_arg, out.error_code());
      return kWriteFailed;
    }
    return rc;
  }
  // osslsigncode reads the unsigned temporary and writes a second one, which takes OUT's place.
  kiv::OutputFile signed_out;
  if (!signed_out.begin(narrow, wide) || !signed_out.vacate()) {
    print_failure("cannot write", out_arg, signed_out.error_code());
    return kWriteFailed;
  }
  char unsigned_arg[kiv::kPathSize * 3], signed_arg[kiv::kPathSize * 3];
  temp_arg(out, unsigned_arg, sizeof unsigned_arg);
  temp_arg(signed_out, signed_arg, sizeof signed_arg);
  int sign_rc = sign_installer(s, unsigned_arg, signed_arg, out_arg);
  if (sign_rc != 0) return sign_rc;
  if (!signed_out.commit()) {
    print_failure("cannot write", out_arg, signed_out.error_code());
    return kWriteFailed;
  }
  return rc;
}

}  // namespace kiv_tools
