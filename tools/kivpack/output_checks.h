// What kivpack checks before it writes anything: every input named on the command line, each
// target (never a folder, device or pipe), which files are Kiv archives or installers, and
// what the walk over the inputs must leave out: the run's own outputs and folder links that
// lead back into the path they are on.
#pragma once
#include <cstdint>

#include "platform/containers.h"
#include "platform/frontend.h"
#include "platform/output_file.h"
#include "platform/paths.h"

namespace kiv_tools {

// The engine's own messages (a file that could not be read, say), with kivpack's prefix and
// the system's reason; every question is answered no, as nobody is asked. A quiet one shows
// nothing, for reading an archive only to look at it.
class ToolFrontend final : public kiv::Frontend {
 public:
  explicit ToolFrontend(bool quiet = false) : quiet_(quiet) {}
  void append_information(bool error_style, const char* text) override;
  void set_progress(uint64_t, uint64_t) override {}
  char ask_replace(char*, uint64_t, uint32_t) override { return 'C'; }
  bool ask_password(kiv::PasswordFor, const char*, char* out, int capacity) override {
    if (out && capacity > 0) out[0] = 0;
    return false;
  }
  bool ask_next_volume(char*) override { return false; }
  bool ask_write_retry(const char*) override { return false; }

 private:
  bool quiet_;
};

// Exit code of a run that could not write its output.
constexpr int kWriteFailed = 5;

// "kivpack: WHAT NAME: REASON" with the system's reason for code.
void print_failure(const char* what, const char* arg, uint32_t code);

// An input named on the command line can be read (a file), or listed (a folder when
// folder_ok); otherwise reported, naming it and the system's reason.
bool check_input(const char* arg, bool folder_ok);
// A target that is there and no plain file is refused (reported).
bool check_target(const char* arg);

enum class KivFile { kMissing, kArchive, kInstaller, kOther };
struct KivHead {
  int64_t offset = 0;  // where the archive starts
  uint16_t flags = 0;  // the main header's
};
// Whether a file holds a Kiv archive whose main header reads sound: at its start (an archive)
// or behind a Windows program (an installer).
KivFile kiv_file_kind(const char* arg, KivHead* head = nullptr);

// Files of the run's outputs, to be left out of what is packed.
class OutputExclusion {
 public:
  // target: an output as named on the command line; a volume set's first volume name when
  // split (every volume name of the set is then left out).
  void add(const char* arg, bool split, bool old_style);
  bool excludes(const char* narrow, const char16_t* wide) const;

 private:
  struct Output {
    kiv::FileIdentity folder;
    char16_t name[kiv::kPathSize];  // the name part; for a set, the base in front of the numbers
    bool split;
    bool old_style;
  };
  kiv::GrowArray<Output> outputs_;
};

// The folders on the path of a walk, to see a folder link lead into one of them.
class FolderPath {
 public:
  // False when the folder is on the path already (a loop); else it is entered.
  bool enter(const char* narrow, const char16_t* wide);
  void leave() {
    if (!ids_.empty()) ids_.resize(ids_.size() - 1);
  }

 private:
  kiv::GrowArray<kiv::FileIdentity> ids_;
};

}  // namespace kiv_tools
