// kivpack: the builder. "a" packs files and folders into a Kiv archive, "sfx" makes an
// installer: the module (with its own icon, version and execution level), an optional
// translation table and the archive, packed in the same step or taken from a file.
#include <cstdio>
#include <cstring>

#include "crypt/crc32.h"
#include "crypt/key_setup.h"
#include "platform/encoding.h"
#include "platform/frontend.h"
#include "platform/output_file.h"
#include "tools/common/tool_names.h"
#include "tools/common/tool_version.h"
#include "tools/kivpack/output_checks.h"
#include "tools/kivpack/pack_commands.h"

namespace kiv_tools {

// The exit-code summary that ends both help texts; print_help and print_add_help each pass it as
// their last %s argument, so a change here shows in both.
const char kExitCodesHelp[] =
    "Exit codes: 0 success; 1 warnings (files that could not be read, folder links\n"
    "  skipped); 2 failure, nothing written (a usage error, a missing input, a target\n"
    "  that is no plain file); 5 the output could not be written (what was there is\n"
    "  left as it was); 255 interrupted by Ctrl+C (SIGTERM ends it as the signal\n"
    "  does), the output left as it was.\n";

void print_add_help(FILE* out) {
  // The arguments after the format must match its %s, %s, %g, %g, %g, %.0f, %u and %s conversions
  // one for one and in order. Adding an option with a value means adding its argument at the same
  // position.
  std::fprintf(out,
               "Usage: kivpack a [OPTIONS] ARCHIVE FILES...\n"
               "  Packs files and folders (recursively, in name order) into ARCHIVE.\n"
               "Options:\n"
               "  -m0 .. -m5      -m0 stores, -m1 .. -m5 compress (fast .. best; -m3 default)\n"
               "  -mf             filter what the data shows to be x86 machine code (call\n"
               "                  addresses, and jump addresses unless the archive is solid),\n"
               "                  WAV sound, 24-bit BMP pixels or tables of fixed-width records\n"
               "                  before compressing it%s\n"
               "  -mf-            pack every byte as it is%s\n"
               "  -c CODING       how each file is coded: lz (matches, best for programs), ppm\n"
               "                  (a text model, best for documents) or auto (the default:\n"
               "                  chosen per file as --prefer says; files of 128 MB and\n"
               "                  more are packed in pieces as they are read, by lz unless\n"
               "                  ppm is asked for, and are never solid). A file that no\n"
               "                  coding makes smaller is stored\n"
               "  --prefer WHAT   what -c auto weighs for each file: size (the smallest of\n"
               "                  lz and ppm, each with the filters' records and, outside\n"
               "                  solid archives, without them; the default at -m5),\n"
               "                  balanced (the default at -m1 .. -m4: the coding that costs\n"
               "                  an installer the least time, its bytes downloaded at %g MB/s\n"
               "                  plus its decoding at %g MB/s for lz and %g MB/s for ppm; so\n"
               "                  ppm only where it saves about %.0f %% of the file's size more\n"
               "                  than lz) or speed (never ppm)\n"
               "  -po ORDER       the PPM model's order, 2..64 (default 8)\n"
               "  -pm MB          the PPM model's memory, 1..256 MB (default 32); extraction\n"
               "                  needs as much\n"
               "  -s              a solid archive; its files are put in order so that like\n"
               "                  files are neighbours: by extension, then size, then files\n"
               "                  of one name together (folders first, so the tree extracts\n"
               "                  as before)\n"
               "  --scan-order    with -s, keep the order in which the folders are scanned\n"
               "  -sg SIZE        with -s, the files go in groups of about SIZE input bytes\n"
               "                  (suffix k, m or g; default %um), each a chain of its own that\n"
               "                  packs and unpacks beside the others; 0: one chain\n"
               "  -mtN            pack on N workers at once (-mt1, -mt2, ...; default: one per\n"
               "                  processor). The archive is the same for every N. A worker\n"
               "                  packs a solid archive's group as a whole; each worker needs\n"
               "                  memory of its own (about 60 MB)\n"
               "  -v SIZE         volumes of at most SIZE bytes (suffix k, m or g for 1024,\n"
               "                  1024^2, 1024^3), named ARCHIVE.part1.kiv, .part2.kiv, ...\n"
               "  -ve             volumes named ARCHIVE.kiv, .k00, .k01, ...\n"
               "  -z FILE         the file FILE as the archive comment (an installer's script):\n"
               "                  UTF-8, or else the ANSI code page; checked, with warnings\n"
               "  --script-codepage N    the code page of a script that is no UTF-8\n"
               "  --target-codepages L   warn about script characters these code pages lack\n"
               "                  (default 1252; e.g. 1252,1251)\n"
               "  --strict        the script check's findings are errors: nothing is written\n"
               "  --license FILE  the licence (.txt escaped into HTML, .html as it is) as the\n"
               "                  script's License block\n"
               "  -C DIR          names are relative to DIR\n"
               "  -x MASK         leave out the entries MASK matches (kivx's mask rules)\n"
               "  FILES           NAME packs a file or folder as NAME; NAME/ packs a folder's\n"
               "                  contents without its name; @LIST reads names from LIST\n"
               "SOURCE_DATE_EPOCH (seconds): no time written is later; builds are reproducible.\n"
               "  -pPASSWORD      encrypt the entries' data with PASSWORD\n"
               "  -hpPASSWORD     encrypt every header as well\n"
               "  -h, --help      this text\n"
               "Folder links are followed, except one that leads to a folder it lies in (a\n"
               "loop): that one is skipped with a warning. The archive (or each volume) is\n"
               "written under a temporary name beside it and takes its place only when\n"
               "complete; never packed into itself.\n"
               "%s",
               kiv::LzEntryEncoder::kFiltersByDefault ? " (default)" : "",
               kiv::LzEntryEncoder::kFiltersByDefault ? "" : " (default)",
               kiv::DecodeRates::kDownloadRate / 1e6, kiv::DecodeRates::kLzDecodeRate / 1e6,
               kiv::DecodeRates::kPpmDecodeRate / 1e6, 100 * kiv::DecodeRates::ppm_share(),
               static_cast<unsigned>(PackSettings::kDefaultGroupSize >> 20), kExitCodesHelp);
}

}  // namespace kiv_tools

namespace {

// Which stream and exit code go with this text is decided by main: stderr and 2 when no command
// was given, stdout and 0 for -h or --help.
void print_help(FILE* out) {
  std::fprintf(out,
               "kivpack: packs files into Kiv archives and makes installers.\n"
               "Usage:\n"
               "  kivpack a [OPTIONS] ARCHIVE FILES...          pack into an archive\n"
               "  kivpack sfx [OPTIONS] OUT.exe FILES...        pack into an installer in one step\n"
               "  kivpack sfx [OPTIONS] ARCHIVE OUT.exe         an installer of an existing archive\n"
               "  kivpack COMMAND --help                        the options of a command\n"
               "  kivpack --version                             the version (also -V)\n"
               "Example:\n"
               "  kivpack sfx -z setup.txt --icon app.ico --version ProductName=Tools \\\n"
               "      --version ProductVersion=2.1 tools-setup.exe tools/\n"
               "%s",
               kiv_tools::kExitCodesHelp);
}

}  // namespace

int main(int argc, char** argv) {
  // Both tables are filled before any command runs. kiv_file_kind computes CRCs with crc32_update,
  // so a CRC taken before this call would be wrong.
  kiv::crc32_init_table();
  kiv::init_lead_byte_table();
  // Argument conversion comes before any argument is compared or used as a file name, so every
  // later step sees the UTF-8 forms.
  kiv_tools::take_utf8_arguments(&argc, &argv);
  // The frontend lives on main's stack for the whole run. Once it is registered, the engine's
  // messages get the "kivpack:" prefix and every question the engine asks is answered no.
  kiv_tools::ToolFrontend messages;
  kiv::set_frontend(&messages);
  // Set up before any command writes. An interrupted run then prints this message, and the help
  // text promises exit code 255 with the output left untouched.
  kiv::remove_outputs_on_interrupt("\nkivpack: interrupted; the output was left as it was\n");
  // No arguments at all is a usage error: the help goes to stderr and the exit code is 2. An
  // explicit -h or --help is a success.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_help(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (kiv_tools::is_version_option(argv[1])) return kiv_tools::print_version("kivpack");
  // -1 means "no command matched". The commands return the non-negative codes listed in
  // kExitCodesHelp, so a negative value can only come from an unknown argv[1].
  int code = -1;
  // Each command sees only the arguments after its name, with argc reduced by the two that were
  // skipped.
  if (std::strcmp(argv[1], "a") == 0) code = kiv_tools::add_command(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "sfx") == 0) code = kiv_tools::sfx_command(argc - 2, argv + 2);
  // The keys derived from the password do not outlive the run.
  kiv::wipe_key_cache();
  // Both the known-command path and the unknown-command path pass through the wipe above. So a run
  // that ends with exit code 2 for a bad command also clears the key cache.
  if (code >= 0) return code;
  // Usage errors exit with 2, matching "a usage error" in kExitCodesHelp.
  kiv_tools::print_text(kiv::kStderr, "kivpack: unknown command %s (see kivpack --help)\n", argv[1]);
  return 2;
}
