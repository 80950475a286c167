// Names of a shortcut (see shortcut_plan.h).
#include "app/shortcut_plan.h"

#include <cstring>

#include "platform/encoding.h"

namespace kiv {

namespace {

// Copies n bytes and a terminator; false when they do not fit.
bool copy_part(char* out, size_t capacity, const char* src, size_t n) {
  // n equal to capacity - 1 still fits. On failure out is left unchanged.
  if (n >= capacity) return false;
  std::memcpy(out, src, n);
  out[n] = 0;
  return true;
}

bool append_fits(char* out, size_t capacity, const char* more) {
  // Refuses instead of truncating, so a cut path never names a wrong place.
  if (std::strlen(out) + std::strlen(more) >= capacity) return false;
  append_bounded(out, more, capacity);
  return true;
}

// A folder name with its separator at the end.
bool end_with_slash(char* folder, size_t capacity) {
  // Needs room for the separator and the terminator.
  if (std::strlen(folder) + 1 >= capacity) return false;
  add_end_slash(folder, capacity);
  return true;
}

// Target and arguments from the second parameter.
bool split_target(const char* text, ShortcutPlan* plan) {
  plan->arguments[0] = 0;
  // Example: `"C:\P F\a.exe" -x` gives target `C:\P F\a.exe` and arguments ` -x`, with the blank
  // after the quote kept. Without a closing quote, everything after the opening quote is the
  // target.
  if (text[0] == '"') {
    const char* from = text[1] ? char_next(text + 1) : text + 1;
    const char* close = find_char(from, '"');
    if (!close) return copy_part(plan->target, sizeof plan->target, text + 1, std::strlen(text + 1));
    copy_bounded(plan->arguments, close + 1, sizeof plan->arguments);
    return copy_part(plan->target, sizeof plan->target, text + 1,
                     static_cast<size_t>(close - (text + 1)));
  }
  if (!file_exists(text, nullptr)) {
    // The last blank or "/" before which the text names an existing file ends the target.
    const char* end = nullptr;
    char candidate[kPathSize];
    // Every blank or "/" is tried and the last existing prefix wins. Example: with
    // `C:\Tools\run.exe` existing, "C:\Tools\run.exe -v" splits into that path and "-v".
    for (const char* p = text; *p; p = char_next(p)) {
      if (*p != ' ' && *p != '/') continue;
      size_t n = static_cast<size_t>(p - text);
      if (copy_part(candidate, sizeof candidate, text, n) && n > 0 && file_exists(candidate, nullptr))
        end = p;
    }
    if (end) {
      const char* args = end;
      // Blanks after a blank are dropped; a "/" stays in the arguments ("run.exe/q" gives "/q").
      if (*end == ' ')
        while (*args == ' ') args++;
      copy_bounded(plan->arguments, args, sizeof plan->arguments);
      return copy_part(plan->target, sizeof plan->target, text, static_cast<size_t>(end - text));
    }
  }
  return copy_part(plan->target, sizeof plan->target, text, std::strlen(text));
}

}  // namespace

ShortcutPlace shortcut_place(const char* parameter) {
  switch (upper_char(parameter[0])) {
    case 'P': return kPlacePrograms;
    case 'S': return kPlaceStartMenu;
    case 'T': return kPlaceStartup;
    default: return kPlaceDesktop;
  }
}

bool plan_shortcut(const char* const* parameters, const char* shell_folder, ShortcutPlan* plan) {
  const char* target_text = parameters[1];
  const char* subfolder = parameters[2];
  const char* name_text = parameters[4][0] ? parameters[4] : target_text;
  // Checked before split_target, so a missing shell folder returns without touching the plan.
  if (!shell_folder || !shell_folder[0]) return false;

  if (!split_target(target_text, plan)) return false;
  // A relative target is resolved against the current folder.
  if (plan->target[0])
    full_path(plan->target, plan->target);
  else if (!get_current_folder(plan->target, sizeof plan->target))
    return false;  // an empty target means the destination folder itself

  plan->link_folder[0] = 0;
  if (!append_fits(plan->link_folder, sizeof plan->link_folder, shell_folder) ||
      !end_with_slash(plan->link_folder, sizeof plan->link_folder))
    return false;
  // An empty subfolder puts the link straight into the shell folder.
  if (subfolder[0] && (!append_fits(plan->link_folder, sizeof plan->link_folder, subfolder) ||
                       !end_with_slash(plan->link_folder, sizeof plan->link_folder)))
    return false;

  // link_path has the size of link_folder, so this copy never cuts.
  copy_bounded(plan->link_path, plan->link_folder, sizeof plan->link_path);
  if (!append_fits(plan->link_path, sizeof plan->link_path, point_to_name(name_text))) return false;
  // A name "Editor.lnk" stays as it is; "Editor" becomes "Editor.lnk".
  if (!has_extension(plan->link_path, "lnk") &&
      !append_fits(plan->link_path, sizeof plan->link_path, ".lnk"))
    return false;
  return true;
}

}  // namespace kiv
