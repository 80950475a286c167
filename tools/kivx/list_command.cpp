// kivx l: one line per entry (size, packed size, modification time, attributes, method,
// flags, name), following the volumes of a set; entries split over volumes are listed once
// with the packed sizes of all their parts.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/position_saver.h"
#include "platform/containers.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "tools/common/tool_names.h"
#include "tools/kivx/commands.h"
#include "tools/kivx/terminal_frontend.h"

namespace kiv_tools {

namespace {

struct Listed {
  uint64_t size, packed;
  kiv::FileTime mtime;
  uint32_t attributes;
  uint8_t method;
  uint16_t flags;
  char name[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
};

void flag_text(uint16_t flags, char out[7]) {
  out[0] = kiv::is_directory_flags(flags) ? 'D' : '-';
  out[1] = (flags & kiv::kFileSolid) ? 'S' : '-';
  out[2] = (flags & kiv::kFileEncrypted) ? 'E' : '-';
  out[3] = (flags & kiv::kFileSplitBefore) ? '<' : '-';
  out[4] = (flags & kiv::kFileSplitAfter) ? '>' : '-';
  out[5] = (flags & kiv::kFileVersion) ? 'V' : '-';
  out[6] = 0;
}

void print_line(const Listed& e) {
  char flags[7];
  flag_text(e.flags, flags);
  const kiv::FileTime& t = e.mtime;
  std::printf("%12" PRIu64 " %12" PRIu64 "  %04d-%02d-%02d %02d:%02d:%02d  %08" PRIX32 "  m%c  %s  ",
              e.size, e.packed, t.year, t.month, t.day, t.hour, t.minute, t.second, e.attributes,
              e.method >= '0' && e.method <= '9' ? e.method : '?', flags);
  print_entry_name(stdout, e.name, e.wide);
  std::printf("\n");
}

}  // namespace

int list_command(int argc, char** argv) {
  TerminalFrontend fe;
  const char* archive_arg = nullptr;
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "-p", 2) == 0 && argv[i][2])
      fe.password = argv[i] + 2;
    else if (!archive_arg)
      archive_arg = argv[i];
    else {
      std::fprintf(stderr, "kivx l: one archive at a time\n");
      return 2;
    }
  }
  if (!archive_arg) {
    std::fprintf(stderr, "Usage: kivx l [-pPASSWORD] ARCHIVE\n");
    return 2;
  }
  kiv::set_frontend(&fe);
  kiv::reset_error_state();

  char narrow[kiv::kPathSize];
  char16_t wide[kiv::kPathSize];
  arg_to_names(archive_arg, narrow, wide);
  kiv::ReaderOptions options;
  if (fe.password) kiv::copy_bounded(options.password, fe.password, sizeof options.password);
  kiv::ArchiveReader reader(&options);
  if (!reader.open_or_report(narrow, wide)) {
    kiv::set_code(kiv::kExitOpen);
    return kiv::error_state().result_code;
  }
  if (!reader.identify(false)) {
    kiv::error_log(narrow, kiv::message_text(kiv::kMsgUnknownFormat));
    kiv::set_code(kiv::kExitFatal);
    return kiv::error_state().result_code;
  }

  std::printf("Archive: %s\n", archive_arg);
  if (reader.sfx_offset) std::printf("Archive offset: %" PRId64 "\n", reader.sfx_offset);
  std::printf("Flags:%s%s%s%s\n", reader.is_volume ? " volume" : "", reader.is_solid ? " solid" : "",
              reader.headers_encrypted ? " encrypted-headers" : "", reader.has_comment ? " comment" : "");
  std::printf("%12s %12s  %-19s  %-8s  %-2s  %-6s  %s\n", "Size", "Packed", "Modified", "Attrib", "Me",
              "Flags", "Name");

  kiv::GrowArray<Listed> entries;
  uint64_t total_size = 0, total_packed = 0;
  unsigned files = 0, folders = 0;
  for (;;) {
    if (!reader.is_open()) break;
    int size = reader.read_header();
    if (size == 0) {
      // A set whose last entry goes on in a volume that ends without an end block.
      if (reader.current_type == kiv::kBlockFile && (reader.file_header.flags & kiv::kFileSplitAfter) &&
          kiv::switch_to_next_volume(reader, nullptr, 'L')) {
        reader.seek(static_cast<int64_t>(reader.block_pos), kiv::kSeekBegin);
        continue;
      }
      break;
    }
    if (reader.current_type == kiv::kBlockFile) {
      const kiv::FileHeader& h = reader.file_header;
      if ((h.flags & kiv::kFileSplitBefore) && !entries.empty()) {
        // The entry is listed once; it ends where its last part ends.
        Listed& e = entries[entries.size() - 1];
        e.packed += h.packed_size;
        e.flags = static_cast<uint16_t>((e.flags & ~kiv::kFileSplitAfter) | (h.flags & kiv::kFileSplitAfter));
      } else {
        Listed e;
        e.size = h.unpacked_size;
        e.packed = h.packed_size;
        e.mtime = h.mtime;
        e.attributes = h.attributes;
        e.method = h.method;
        e.flags = h.flags;
        std::memcpy(e.name, h.name, sizeof e.name);
        std::memcpy(e.wide, h.wide_name, sizeof e.wide);
        entries.push(e);
      }
      total_packed += h.packed_size;
    } else if (reader.current_type == kiv::kBlockEnd) {
      if (!(reader.end_header.flags & kiv::kEndNextVolume)) break;
      if (!kiv::switch_to_next_volume(reader, nullptr, 'L')) {
        kiv::set_code(kiv::kExitWarning);
        break;
      }
      reader.seek(static_cast<int64_t>(reader.block_pos), kiv::kSeekBegin);
      continue;
    }
    reader.seek_next_block();
  }
  for (const Listed& e : entries) {
    print_line(e);
    if (kiv::is_directory_flags(e.flags))
      folders++;
    else {
      files++;
      total_size += e.size;
    }
  }
  std::printf("%12" PRIu64 " %12" PRIu64 "  %u files, %u folders\n", total_size, total_packed, files, folders);
  kiv::set_frontend(nullptr);
  return kiv::error_state().result_code;
}

}  // namespace kiv_tools
