// kivpack sfx: module + translation block + archive.
#include <cstdio>
#include <cstring>

#include "pack/archive_sink.h"
#include "pack/data_source.h"
#include "pack/sfx_assembly.h"
#include "platform/disk_file.h"
#include "tools/common/tool_names.h"
#include "tools/kivpack/pack_commands.h"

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

int sfx_command(int argc, char** argv) {
  const char* args[3] = {};
  int count = 0;
  const char* translation = nullptr;
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc)
      translation = argv[++i];
    else if (std::strncmp(argv[i], "-t", 2) == 0 && argv[i][2])
      translation = argv[i] + 2;
    else if (count < 3)
      args[count++] = argv[i];
    else
      count = 4;
  }
  if (count != 3) {
    std::fprintf(stderr, "Usage: kivpack sfx MODULE ARCHIVE OUT [-t TRANSLATION]\n");
    return 2;
  }
  kiv::ByteArray module, block;
  if (!read_whole_file(args[0], module)) {
    std::fprintf(stderr, "kivpack: cannot read %s\n", args[0]);
    return 2;
  }
  if (translation) {
    kiv::ByteArray text;
    if (!read_whole_file(translation, text)) {
      std::fprintf(stderr, "kivpack: cannot read %s\n", translation);
      return 2;
    }
    if (!kiv::make_translation_block(text.data(), text.size(), block)) {
      std::fprintf(stderr, "kivpack: %s holds a zero byte or is longer than 64 KB\n", translation);
      return 2;
    }
  }
  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(args[1], narrow, wide);
  kiv::DiskFile archive;
  archive.report_errors = false;
  if (!archive.open(narrow, wide)) {
    std::fprintf(stderr, "kivpack: cannot open %s\n", args[1]);
    return 2;
  }
  arg_to_names(args[2], narrow, wide);
  kiv::DiskFile out;
  if (!out.create(narrow, wide)) {
    std::fprintf(stderr, "kivpack: cannot create %s\n", args[2]);
    return 2;
  }
  kiv::FileArchiveSink sink(out);
  kiv::FileDataSource source(archive);
  const char* error = nullptr;
  if (!kiv::assemble_sfx(sink, module.data(), module.size(), block, source, &error)) {
    std::fprintf(stderr, "kivpack: %s\n", error);
    return 2;  // the output object deletes the file it created
  }
  out.close();
  return 0;
}

}  // namespace kiv_tools
