// The text logic of the start and licence text viewer: telling HTML from plain text, turning
// plain text into a page for the browser control, and HTML into plain text for the dialog's
// own control when there is no browser.
#pragma once
#include <cstddef>

namespace kiv {

// What a page or conversion buffer for a text of this length holds: every character may
// become "&nbsp;", and the page adds its head and style block.
constexpr size_t html_buffer_size(size_t text_length) { return text_length * 6 + 256; }

// A closing tag of 1 to 17 characters ("</" ... ">") anywhere makes a text HTML.
bool is_html(const char* text);

// In place: the style block for plain text, then the text with runs of empty lines as
// "<br>" and second and further blanks as "&nbsp;". capacity is the buffer's size;
// html_buffer_size of the text's length is always enough. False (and the text cut) when
// the buffer is smaller than that.
bool plain_to_html(char* text, size_t capacity);

// A new text (mem_free) without tags and entities: "</p>" and "<br>" become line breaks,
// style blocks are dropped, blanks collapse. Null when there is no memory.
char* html_to_plain(const char* text);

// The page the browser loads: the html element, with utf8 a head that names the charset,
// the text, and for plain text the conversion above. page holds capacity bytes
// (html_buffer_size of the text's length is enough). charset_at receives the offset of the
// charset name in the page, or -1 without one. False when the page did not fit.
bool build_page(const char* text, bool utf8, char* page, size_t capacity, long* charset_at);

}  // namespace kiv
