// Message texts: the built-in English table, or whatever source the module installs (its
// string resources run through the translation table). Results live in a ring of eight
// buffers so that a few texts can be held at once, e.g. as format and argument.
#include "platform/messages.h"

#include "platform/encoding.h"

namespace kiv {

namespace {

struct MessageEntry {
  int id;
  const char* text;
};

constexpr MessageEntry kMessages[] = {
#define KIV_MSG(id, text) {id, text},
#include "platform/message_table.inc"
#undef KIV_MSG
};

constexpr int kRingSize = 8;
constexpr int kMessageSize = 256;
char ring[kRingSize][kMessageSize];
int ring_next = 0;
MessageSource current_source = nullptr;

}  // namespace

const char* message_english(int id) {
  for (const MessageEntry& e : kMessages)
    if (e.id == id) return e.text;
  return nullptr;
}

const char* message_text(int id) {
  char* out = ring[ring_next];
  ring_next = (ring_next + 1) % kRingSize;
  out[0] = 0;
  if (current_source) {
    current_source(id, out, kMessageSize);
    out[kMessageSize - 1] = 0;
  } else if (const char* text = message_english(id)) {
    copy_bounded(out, text, kMessageSize);
  }
  return out;
}

void set_message_source(MessageSource source) { current_source = source; }

}  // namespace kiv
