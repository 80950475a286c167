// Fuzz target for the text viewer's conversions on their own: the input is a start or
// licence text; every conversion runs with the buffer size the module gives it and with a
// buffer cut short by the first input byte, in a heap block of exactly that size, so that
// the sanitizer sees a write past the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/html_text.h"
#include "platform/memory.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("KIV_SEED_DIR")) {
    write_seed(dir, "plain", "\x05Line one  with   blanks\r\n\r\n\r\nAfter empty lines\ttab & < > \"q\"\r\n");
    write_seed(dir, "html",
               "\x20<html><head><style>p{color:red}</style></head><body><p>First</p>"
               "<br>Second&nbsp;&amp;&lt;x&gt;&#65;&unknown;<b>bold</b></body></html>");
    write_seed(dir, "edge", "\x01</a></abcdefghijklmnopq></abcdefghijklmnopqr><style>open");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t length = std::strlen(text.c_str());
  const size_t full = html_buffer_size(length);

  is_html(text.c_str());
  for (size_t capacity : {full, full > cut ? full - cut : size_t{1}}) {
    std::vector<char> buffer(capacity);
    std::memcpy(buffer.data(), text.c_str(), length < capacity ? length + 1 : capacity);
    buffer[capacity - 1] = 0;
    bool fits = plain_to_html(buffer.data(), capacity);
    if (capacity == full && !fits) abort();  // the documented size is always enough
    if (std::strlen(buffer.data()) >= capacity) abort();

    std::vector<char> page(capacity);
    long charset = 0;
    for (bool utf8 : {false, true}) {
      bool built = build_page(text.c_str(), utf8, page.data(), capacity, &charset);
      if (capacity == full && !built) abort();
      if (built && (std::strlen(page.data()) >= capacity || charset >= static_cast<long>(capacity)))
        abort();
    }
  }
  char* plain = html_to_plain(text.c_str());
  if (plain && std::strlen(plain) > length) abort();
  mem_free(plain);
  return 0;
}
