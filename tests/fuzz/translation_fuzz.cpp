// Fuzz target for the translation table: the input is a module file's front part, searched
// for the block as the module searches it, and the block found (or the input itself) is
// decoded and asked for the translations of every built-in message, with output buffers of
// the module's sizes and of a few bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/translation_table.h"
#include "crypt/crc32.h"
#include "platform/messages.h"
#include "fuzz/seed_files.h"

namespace {

using kiv_fuzz::write_seed;

using namespace kiv;

struct Input {
  const uint8_t* data;
  size_t size;
};

int read_input(void* context, int64_t pos, uint8_t* buf, int size) {
  const Input* in = static_cast<const Input*>(context);
  if (pos < 0 || static_cast<uint64_t>(pos) >= in->size || size <= 0) return 0;
  size_t n = in->size - static_cast<size_t>(pos);
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buf, in->data + pos, n);
  return static_cast<int>(n);
}

std::string key(char kind, const char* dialog, const char* text) {
  char out[9];
  format_translation_key(translation_key(kind, dialog, text), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crc32_init_table();
  if (const char* dir = std::getenv("KIV_SEED_DIR")) {
    std::string block = "*messages***\r\n";
    block += key(kKindMessage, nullptr, "Extracting %s") + "=\"Entpacke %s\"\r\n";
    block += key(kKindMessage, nullptr, "Cannot create %s") + "=\"Kann %s \\\"nicht\\\" anlegen\\n\"\r\n";
    block += key(kKindDialog, "STARTDLG", "Install") + "=Installieren\r\n";
    block += "$STARTDLG=150*120\r\nRTL\r\n";
    write_seed(dir, "block", block);
    write_seed(dir, "in_front", std::string(300, 'M') + block + "Kiv!\x1a\x07" + std::string(1, '\0') + "tail");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  int64_t at = find_translation_block(read_input, &in);
  if (at < -1 || at >= static_cast<int64_t>(size) + 1) abort();
  size_t from = at >= 0 ? static_cast<size_t>(at) : 0;
  TranslationTable table;
  if (!table.load_block(data + from, size - from)) return 0;
  if (table.length() > kTranslationBlockLimit) abort();

  static const char* const kDialogs[] = {nullptr, "STARTDLG", "LICENSEDLG", "RENAMEDLG"};
  for (int id = 0; id < 1200; id++) {
    const char* text = message_english(id);
    if (!text) continue;
    for (const char* dialog : kDialogs) {
      char out[256];
      table.translate(text, out, sizeof out, dialog, dialog ? kKindDialog : kKindMessage);
      if (std::strlen(out) >= sizeof out) abort();
      char tiny[3];
      table.translate(text, tiny, sizeof tiny, dialog, kKindMessage);
      // In place, as the module translates its dialog texts.
      char same[64];
      std::snprintf(same, sizeof same, "%s", text);
      table.translate(same, same, sizeof same, dialog, kKindMessage);
    }
  }
  int fx = 0, fy = 0;
  char line[128];
  size_t n = size < sizeof line - 1 ? size : sizeof line - 1;
  std::memcpy(line, data, n);
  line[n] = 0;
  parse_dialog_scale(line, &fx, &fy);
  return 0;
}
