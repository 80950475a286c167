// Output creation under the overwrite policy, and the short-name shuffle that frees a name
// held only as another file's 8.3 alias (the other file keeps its long name and gets a new
// alias, so an unrelated file is never replaced by accident).
#include "extract/create_output.h"

#include "platform/encoding.h"
#include "platform/error_state.h"
#include "platform/frontend.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace kiv {

namespace {

// path with its name part replaced by new_name, bounded by kPathSize.
void replace_name_part(const char* path, const char* new_name, char* out) {
  char folder[kPathSize];
  copy_folder_part(path, folder);
  copy_bounded(out, folder, kPathSize);
  append_bounded(out, new_name, kPathSize);
}

char ask_user(char* prompt_name, uint64_t unpacked_size, uint32_t dos_time, OverwriteMode mode) {
  if (mode == kOverwriteAll) return 'Y';
  if (mode == kOverwriteNone) return 'N';
  return frontend().ask_replace(prompt_name, unpacked_size, dos_time);
}

}  // namespace

bool create_output(ExtractOptions& /*options*/, DiskFile* file, char* name, uint32_t dos_time,
                   uint64_t unpacked_size, bool* user_skipped, OverwriteMode mode,
                   char16_t* wide) {
  *user_skipped = false;
  bool short_name_checked = false;
  while (file_exists(name, wide)) {
    if (!short_name_checked) {
      short_name_checked = true;
      if (free_short_name(name, wide)) continue;
    }
    char prompt_name[kPathSize];
    copy_bounded(prompt_name, name, kPathSize);
    char answer = ask_user(prompt_name, unpacked_size, dos_time, mode);
    if (answer == 'Y') {
      // The prompt clears the attributes itself; a mode answer has no prompt to do it.
      if (mode != kOverwriteAsk) clear_attributes(name, wide);
      break;
    }
    if (answer == 'R') {
      char renamed[kPathSize];
      if (point_to_name(prompt_name) == prompt_name)
        replace_name_part(name, prompt_name, renamed);
      else
        copy_bounded(renamed, prompt_name, kPathSize);
      copy_bounded(name, renamed, kPathSize);
      if (wide) wide[0] = 0;
      continue;
    }
    if (answer == 'C') fatal_exit(kExitUserBreak);
    // 'N', or no prompt could be shown: an existing file is never replaced unasked.
    *user_skipped = true;
    return false;
  }

  if (file && file->create(name, wide)) return true;

  clear_attributes(name, wide);
  make_path(name, wide, true);
  if (file) return file->create(name, wide);
  return delete_file(name, wide);
}

bool free_short_name(const char* name, const char16_t* wide) {
  FindData found;
  if (!DirScanner::find_one(name, wide, &found)) return false;
  const char* long_part = point_to_name(found.name);
  if (!*long_part || !found.short_name[0]) return false;
  if (compare_nocase(long_part, found.short_name) == 0) return false;
  if (compare_nocase(point_to_name(name), found.short_name) != 0) return false;

  char temp[kPathSize];
  bool have_temp = false;
  for (int n = 0; n < 10000; n += 123) {
    char temp_part[32];
    format_text(temp_part, sizeof temp_part, "rtmp%d", n);
    replace_name_part(name, temp_part, temp);
    if (!file_exists(temp, nullptr)) {
      have_temp = true;
      break;
    }
  }
  if (!have_temp) return false;

  char long_path[kPathSize];
  replace_name_part(name, long_part, long_path);
  if (!rename_file(long_path, temp)) return false;

  DiskFile placeholder;
  bool placed = false;
  if (!file_exists(name, nullptr)) placed = placeholder.create(name, nullptr);
  bool back = rename_file(temp, long_path);
  if (placed) placeholder.remove();
  // The other file must not stay under the temporary name: without the placeholder the long
  // name is free again.
  if (!back) rename_file(temp, long_path);
  return true;
}

}  // namespace kiv
