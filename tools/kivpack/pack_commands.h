// The subcommands of kivpack; each takes the arguments after its name and returns the exit code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pack/coding_choice.h"
#include "pack/lz_entry_encoder.h"
#include "pack/ppm_encoder.h"
#include "pack/volume_writer.h"
#include "platform/containers.h"

namespace kiv_tools {

class OutputExclusion;

// What "kivpack a" and the one-step "kivpack sfx" pack with.
struct PackSettings {
  int level = 3;
  bool filters = kiv::LzEntryEncoder::kFiltersByDefault;
  kiv::Coding coding = kiv::Coding::kAuto;
  bool prefer_given = false;  // else size at the best level, balanced below it
  kiv::Prefer prefer = kiv::Prefer::kBalanced;
  int ppm_order = 8;
  uint32_t ppm_megabytes = 32;
  bool solid = false;
  bool scan_order = false;  // a solid archive keeps the order of the folder scan
  // A solid archive's files go in groups of about this many input bytes, each a chain of its
  // own that a worker packs and kivx unpacks beside the others (0: one chain).
  static constexpr uint64_t kDefaultGroupSize = uint64_t{16} << 20;
  uint64_t group_size = kDefaultGroupSize;
  unsigned workers = 0;  // 0: one per processor
  uint64_t volume_size = 0;
  bool old_names = false;
  const char* comment_file = nullptr;
  unsigned script_code_page = 0;           // a script that is no UTF-8 is in this; 0: ANSI
  const char* target_code_pages = "1252";  // where the installer's texts must have a form
  bool strict = false;                     // the script check's findings are errors
  const char* license_file = nullptr;      // appended to the script as its License block
  const char* base_dir = nullptr;          // -C: names relative to this folder
  static constexpr int kMaxExclusions = 64;
  const char* exclusions[kMaxExclusions] = {};
  int exclusion_count = 0;
  const char* password = nullptr;
  const char* header_password = nullptr;
  const OutputExclusion* exclusion = nullptr;  // the run's outputs, never packed
};

int add_command(int argc, char** argv);
int sfx_command(int argc, char** argv);

// The pack option at argv[*index] (moving *index past its value): 1 taken, 0 no pack option,
// -1 a bad value (reported).
int parse_pack_option(int argc, char** argv, int* index, PackSettings& settings);
// Packs files and folders into volumes; the exit code (0, 1 with warnings, 2 failed, reported).
// wrote: the archive was finished.
int pack_files(PackSettings settings, kiv::VolumeSet& volumes, char** files, int count, bool* wrote);

struct ScriptText;
// The installer's script of -z (read as UTF-8 or in its code page) with the licence of
// --license appended as its License block; characters the target code pages lack are
// reported. False (reported) when a file cannot be read.
bool prepare_script(const PackSettings& settings, ScriptText& out);

void print_add_help(FILE* out);
extern const char kExitCodesHelp[];
void print_sfx_help(FILE* out);

// Whether an installer with this script writes under Program Files (its last Path goes there
// and it is no TempMode setup), so that it needs administrator rights.
bool script_needs_administrator(const uint8_t* text, size_t size);

// The script (comment) of an existing archive; false when it has none kivpack can read.
bool archive_script(const char* arg, kiv::ByteArray& out);

// Reads a whole file named by a command-line argument; false when it cannot be read.
bool read_whole_file(const char* arg, kiv::ByteArray& out);

}  // namespace kiv_tools
