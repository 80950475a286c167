// A licence file as the licence dialog shows it. The dialog's viewer takes HTML; a plain-text
// licence would lose its line breaks and whatever looks like a tag or an entity, so it is
// turned into HTML with every character escaped, its lines kept and its blank lines made
// paragraph breaks. An HTML licence is taken as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/containers.h"

namespace kiv_tools {

// Whether a licence is HTML: by the name (.htm, .html) or by a first tag <html or <!doctype.
bool license_is_html(const char* file_name, const char* utf8_text);

// The lines of a "License" block of the script for the licence (UTF-8 in, UTF-8 out, lines
// ended by CR LF, followed by the closing "}" line). Every line of a block is also read as a
// command, so no line may end the block early or act as a command: "=" and a "{" or "}" at a
// line's start are written as character references.
void license_block(const char* utf8_text, bool html, kiv::ByteArray& out);

}  // namespace kiv_tools
