// The translation block: keys, decoding of the stored text, lookup rules, the search for the
// block in front of the archive, and the scale entries of dialogs.
#include "app/translation_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kiv {
namespace {

std::string translated(const TranslationTable& t, const char* text, const char* dialog = nullptr,
                       char kind = kKindMessage, size_t capacity = 256) {
  std::vector<char> out(capacity, 'x');
  t.translate(text, out.data(), capacity, dialog, kind);
  return out.data();
}

void load(TranslationTable* t, const std::string& raw) {
  ASSERT_TRUE(t->load_block(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

TEST(TranslationTable, KeysAreCrcOfKindDialogAndText) {
  char key[9];
  format_translation_key(translation_key(kKindMessage, nullptr, "Close"), key);
  EXPECT_STREQ(key, "28968711");
  format_translation_key(translation_key(kKindDialog, "STARTDLG", "Install"), key);
  EXPECT_STREQ(key, "077e53df");
  format_translation_key(translation_key(kKindMessage, nullptr, "Extracting %s"), key);
  EXPECT_STREQ(key, "c2f7663d");
  format_translation_key(translation_key(kKindDialog, "LTR", "LTR"), key);
  EXPECT_STREQ(key, "50a17ae8");
}

TEST(TranslationTable, LookupRules) {
  TranslationTable t;
  load(&t,
       "***messages***\r\n"
       "; a comment line\r\n"
       "\r\n\r\n"
       "28968711=\"Schlie\xdf" "en\"\n"
       "077e53df=\"Installieren\"\r"
       "c2f7663d=\"Entpacke \"%s\" jetzt\"  trailing\r\n"
       "  00000000=\"not a key: leading blanks\"\r\n"
       "ffffffff = \"not a key: blank before =\"\r\n");
  EXPECT_EQ(translated(t, "Close"), "Schlie\xdf" "en");
  EXPECT_EQ(translated(t, "Install", "STARTDLG", kKindDialog), "Installieren");
  // The same English text in another kind or dialog has another key.
  EXPECT_EQ(translated(t, "Install", "LICENSEDLG", kKindDialog), "Install");
  EXPECT_EQ(translated(t, "Close", nullptr, kKindDialog), "Close");
  // Up to the last quote of the line, inner quotes included.
  EXPECT_EQ(translated(t, "Extracting %s"), "Entpacke \"%s\" jetzt");
  EXPECT_EQ(translated(t, "Not in the table"), "Not in the table");
}

TEST(TranslationTable, LeadingBlanksHideTheKey) {
  char key[9];
  format_translation_key(translation_key(kKindMessage, nullptr, "Close"), key);
  TranslationTable t;
  load(&t, std::string("***messages***\n ") + key + "=\"Zu\"\n");
  EXPECT_EQ(translated(t, "Close"), "Close");
  load(&t, std::string("***messages***\n") + key + "=\"Zu\"\n");
  EXPECT_EQ(translated(t, "Close"), "Zu");
}

TEST(TranslationTable, EscapesAndLineEnds) {
  TranslationTable t;
  load(&t, "***messages***\r\n28968711=\"a\\nb\\tc\\\\d\\\"e\\xf\\rg\"\r\n");
  EXPECT_EQ(translated(t, "Close"), "a\nb\tc\\d\"e\\xf\rg");
  // Raw CR and LF are separators, escaped ones are text.
  const std::string decoded = t.text();
  EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '\r'), 1);
  // No closing quote: the text ends with its line.
  load(&t, "***messages***\n28968711=\"open ended\nnext line\n");
  EXPECT_EQ(translated(t, "Close"), "open ended");
  // A lone backslash at the very end stays.
  load(&t, "28968711=\"x\\");
  EXPECT_EQ(translated(t, "Close"), "x\\");
}

TEST(TranslationTable, BlockEndsAtZeroByteOrLimit) {
  TranslationTable t;
  std::string raw = "***messages***\n28968711=\"before\"\n";
  raw += '\0';
  raw += "077e53df=\"after\"\n";
  load(&t, raw);
  EXPECT_EQ(translated(t, "Close"), "before");
  EXPECT_EQ(translated(t, "Install", "STARTDLG", kKindDialog), "Install");

  std::string big = "***messages***\n" + std::string(kTranslationBlockLimit, ';');
  big += "\n28968711=\"too far\"\n";
  load(&t, big);
  EXPECT_EQ(t.length(), kTranslationBlockLimit);
  EXPECT_EQ(translated(t, "Close"), "Close");
}

TEST(TranslationTable, OutputBoundsAndAliasing) {
  TranslationTable t;
  std::string long_text(400, 'w');
  load(&t, "***messages***\n28968711=\"" + long_text + "\"\n077e53df=\"" + long_text);
  // A line followed by a separator is bounded by the output only.
  EXPECT_EQ(translated(t, "Close", nullptr, kKindMessage, 1024), long_text);
  EXPECT_EQ(translated(t, "Close", nullptr, kKindMessage, 10), std::string(9, 'w'));
  // The block's last line is read at most 255 characters far.
  EXPECT_EQ(translated(t, "Install", "STARTDLG", kKindDialog, 1024), std::string(255, 'w'));
  // In place, as message_text uses it.
  char buf[256] = "Close";
  t.translate(buf, buf, sizeof buf, nullptr, kKindMessage);
  EXPECT_EQ(std::string(buf), std::string(255, 'w'));
  // No table: the text itself, bounded.
  TranslationTable empty;
  EXPECT_EQ(translated(empty, "Close", nullptr, kKindMessage, 4), "Clo");
}

struct Memory {
  const std::string* bytes;
  int reads = 0;
};

int read_memory(void* context, int64_t pos, uint8_t* buf, int size) {
  Memory* m = static_cast<Memory*>(context);
  m->reads++;
  if (pos < 0 || static_cast<size_t>(pos) >= m->bytes->size()) return 0;
  size_t n = m->bytes->size() - static_cast<size_t>(pos);
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buf, m->bytes->data() + pos, n);
  return static_cast<int>(n);
}

int64_t find_in(const std::string& file) {
  Memory m{&file};
  return find_translation_block(read_memory, &m);
}

TEST(TranslationTable, SearchStopsAtTheArchive) {
  const std::string marker = "***messages***\n";
  const std::string signature("Kiv!\x1a\x07\x00", 7);
  std::string image(5000, 'M');

  EXPECT_EQ(find_in(image + marker + "x" + signature), 5000);
  EXPECT_EQ(find_in(image + signature + marker + "x"), -1);
  EXPECT_EQ(find_in(image), -1);
  EXPECT_EQ(find_in("***messages**"), -1);  // shorter than one overlap
  // Two asterisks and "*messages**" are enough: the last asterisk is not checked.
  EXPECT_EQ(find_in(image + "***messages**X padding..."), 5000);
  EXPECT_EQ(find_in(image + "**messages***" + std::string(20, ' ')), -1);

  // Across a chunk border: the chunks overlap by 16 bytes.
  for (size_t at : {size_t{8192 - 20}, size_t{8192 - 8}, size_t{8192 - 16}, size_t{2 * 8176 - 3}}) {
    std::string f(at, 'M');
    f += marker + std::string(100, ' ');
    EXPECT_EQ(find_in(f), static_cast<int64_t>(at)) << at;
  }
  // The search covers 64 chunks: the first 523280 bytes.
  std::string near(523280 - 16, 'M');
  EXPECT_EQ(find_in(near + marker + std::string(100, ' ')), static_cast<int64_t>(near.size()));
  std::string far(523280 - 12, 'M');
  EXPECT_EQ(find_in(far + marker + std::string(100, ' ')), -1);
}

TEST(TranslationTable, DialogScale) {
  struct Case {
    const char* text;
    int x, y;
    bool scaled;
  } cases[] = {
      {"150*100", 150, 100, true}, {"100*100", 100, 100, false}, {"", 100, 100, false},
      {"120", 100, 100, false},    {"120*110x", 120, 110, true}, {"abc*90", 0, 90, true},
      {"99999999999*100", 100000, 100, true},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1;
    EXPECT_EQ(parse_dialog_scale(c.text, &x, &y), c.scaled) << c.text;
    EXPECT_EQ(x, c.x) << c.text;
    EXPECT_EQ(y, c.y) << c.text;
  }
}

}  // namespace
}  // namespace kiv
