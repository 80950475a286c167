// The bytes a run of kivx x or t will write or test: the unpacked sizes of the entries the
// masks select, read from the headers before the run, so that the progress line counts what
// the user waits for rather than the packed data of one volume at a time.
#pragma once
#include <cstdint>

namespace kiv_tools {

class Selection;

// The archive by its narrow and wide names (as the engine gets them), the volumes after it
// as far as they are there. 0 when the total cannot be known without asking (encrypted
// headers without a password, an archive that does not open). Nothing is printed, no mask
// counts a match and the error state is left as it was.
uint64_t selected_unpacked_size(const char* narrow, const char16_t* wide, const char* password,
                                Selection& selection);

}  // namespace kiv_tools
