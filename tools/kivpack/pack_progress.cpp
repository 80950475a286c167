// kivpack's progress: counts bytes and hands them to the shared progress line.
#include "tools/kivpack/pack_progress.h"

#include "platform/terminal.h"

namespace kiv_tools {

PackProgress::PackProgress() : line_(kiv::kStderr) { line_.enabled = kiv::stream_is_terminal(kiv::kStderr); }

void PackProgress::add(uint64_t bytes) {
  done_ += bytes;
  line_.update(done_, total_, nullptr);
}

}  // namespace kiv_tools
