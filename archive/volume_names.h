// Names of the volumes of a split archive: the next name after a given one, in the numbered
// scheme (name.part1.kiv, name.part2.kiv, ...) or the extension scheme (name.kiv, name.k00, ...).
#pragma once
#include <cstddef>

namespace kiv {

// name is a buffer of kPathSize bytes, changed in place.
void next_volume_name(char* name, bool old_style);

// Index of the last digit of the volume number inside name. Only the name part is searched;
// without a digit there, the index of the name part's first character.
size_t volume_number_position(const char* name);

}  // namespace kiv
