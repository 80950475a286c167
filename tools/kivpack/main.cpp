// kivpack: the builder. "a" packs files and folders into a Kiv archive, "sfx" puts a module,
// an optional translation table and an archive together into an installer.
#include <cstdio>
#include <cstring>

#include "crypt/crc32.h"
#include "platform/encoding.h"
#include "tools/kivpack/pack_commands.h"

namespace {

void print_help(FILE* out) {
  std::fprintf(out,
               "Usage:\n"
               "  kivpack a [-m0..-m5] [-c auto|lz|ppm] [-po ORDER] [-pm MB] [-s] [-v SIZE] [-ve]\n"
               "            [-z COMMENTFILE] [-pPASSWORD] [-hpPASSWORD] ARCHIVE FILES...\n"
               "      Packs files and folders (recursively) into ARCHIVE.\n"
               "      -m0 stores, -m1 .. -m5 compress (fast .. best; -m3 is the default).\n"
               "      -c chooses the coding of each file: lz (matches, best for programs), ppm\n"
               "      (a text model, best for documents) or auto (the default: whichever is\n"
               "      smaller for that file). -po sets the PPM model's order (2..64, default 8)\n"
               "      and -pm its memory in MB (1..256, default 32), which extraction needs too.\n"
               "      -s makes a solid archive. -v SIZE splits it into volumes of at most SIZE\n"
               "      bytes (suffix k, m or g for 1024, 1024^2, 1024^3), named\n"
               "      ARCHIVE.part1.kiv, .part2.kiv, ...; with -ve named ARCHIVE.kiv, .k00, .k01.\n"
               "      -z stores the file COMMENTFILE as the archive comment (the module's script).\n"
               "      -p encrypts the entries' data, -hp also every header, with the password.\n"
               "  kivpack sfx MODULE ARCHIVE OUT [-t TRANSLATION]\n"
               "      Writes OUT: the module MODULE, the translation table TRANSLATION (lines\n"
               "      KEY=\"text\"), then ARCHIVE.\n"
               "Exit codes: 0 success, 1 warnings (files that could not be read), 2 failure.\n");
}

}  // namespace

int main(int argc, char** argv) {
  kiv::crc32_init_table();
  kiv::init_lead_byte_table();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_help(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "a") == 0) return kiv_tools::add_command(argc - 2, argv + 2);
  if (std::strcmp(argv[1], "sfx") == 0) return kiv_tools::sfx_command(argc - 2, argv + 2);
  std::fprintf(stderr, "kivpack: unknown command %s (see kivpack --help)\n", argv[1]);
  return 2;
}
