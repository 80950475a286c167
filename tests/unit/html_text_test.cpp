// The viewer's text logic: HTML detection, plain text to a page, HTML to plain text for the
// fallback, and the page the browser loads, all inside their buffers.
#include "app/html_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"

namespace kiv {
namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string to_html(const std::string& text) {
  std::vector<char> buffer(html_buffer_size(text.size()));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_TRUE(plain_to_html(buffer.data(), buffer.size()));
  return buffer.data();
}

std::string to_plain(const std::string& text) {
  char* plain = html_to_plain(text.c_str());
  std::string result = plain;
  mem_free(plain);
  EXPECT_LE(result.size(), text.size());
  return result;
}

TEST(HtmlText, IsHtml) {
  struct Case {
    std::string text;
    bool html;
  };
  const Case cases[] = {
      {"plain text", false},
      {"one<br>two", false},
      {"<b>bold</b>", true},
      {"</>", true},
      {"x</" + std::string(17, 'a') + ">", true},
      {"x</" + std::string(18, 'a') + ">", false},
      {"</abc", false},
      {"a < b and c > d", false},
      {"<p>x</p", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_html(c.text.c_str()), c.html) << c.text;
}

TEST(HtmlText, PlainToHtml) {
  struct Case {
    const char* text;
    const char* body;
  };
  const Case cases[] = {
      {"a b", "a b"},
      {"a   b", "a &nbsp;&nbsp;b"},  // three blanks show as three
      {"  a", " &nbsp;a"},           // the first blank of the text stays
      {"x\r\ny", "x\r\ny"},
      {"x\r\n\r\ny", "x<br>y"},
      {"x\r\n\r\n\r\ny", "x<br><br>y"},
      {"x\r\ry\n\nz", "x\r\ry\n\nz"},  // only CR LF pairs count
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_html(c.text), kStyle + c.body) << c.text;
}

TEST(HtmlText, PlainToHtmlStaysInsideItsBuffer) {
  // The worst case, blanks only, fills no more than the documented size.
  std::string blanks(1000, ' ');
  std::vector<char> buffer(html_buffer_size(blanks.size()) + 16, '#');
  std::memcpy(buffer.data(), blanks.c_str(), blanks.size() + 1);
  ASSERT_TRUE(plain_to_html(buffer.data(), html_buffer_size(blanks.size())));
  EXPECT_EQ(std::strlen(buffer.data()), kStyle.size() + 1 + 999 * 6);
  for (size_t i = html_buffer_size(blanks.size()); i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#');

  // A buffer that is too small is cut, terminated, and reported.
  std::vector<char> small(kStyle.size() + 8, '#');
  std::strcpy(small.data(), "a     b");
  std::vector<char> guard(small);
  EXPECT_FALSE(plain_to_html(small.data(), kStyle.size() + 4));
  EXPECT_EQ(std::strlen(small.data()), kStyle.size() + 3);
  EXPECT_EQ(small[kStyle.size() + 4], guard[kStyle.size() + 4]);
}

TEST(HtmlText, HtmlToPlain) {
  struct Case {
    const char* text;
    const char* plain;
  };
  const Case cases[] = {
      {"<p>One</p><p>Two</p>", "One\r\n\r\nTwo\r\n\r\n"},
      {"<b>a&nbsp;b</b> &amp; c", "ab c"},
      {"<i>x</i><BR>y<Br>", "x\r\ny\r\n"},
      {"<STYLE>p{}</Style>text</b>", "text"},
      {"<style>never closed</b>", ""},
      {"line\r\nbreaks\nare</b>  blanks", "line breaks are blanks"},
      {"R&D costs</b>", "R&D costs"},  // no ";" within 20 characters: no entity
      {"<b>cut", "cut"},
      {"a <unclosed", "a "},
      // Plain text keeps its breaks and entities; blanks still collapse.
      {"x\r\ny  z &amp;", "x\r\ny z &amp;"},
      {"a<br>b", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_plain(c.text), c.plain) << c.text;
}

TEST(HtmlText, FallbackShowsParagraphsAsLines) {
  // What show_text puts into the dialog's own control for a plain text.
  std::string shown = to_plain(to_html("first line\r\nsame paragraph\r\n\r\nsecond   one"));
  EXPECT_EQ(shown, "first line same paragraph\r\nsecond one");
  // Entities disappear, joined Text values break lines.
  EXPECT_EQ(to_plain(to_html("one<br>two &nbsp; three")), "one\r\ntwo three");
}

std::string page_of(const std::string& text, bool utf8, long* charset) {
  std::vector<char> page(html_buffer_size(text.size()));
  EXPECT_TRUE(build_page(text.c_str(), utf8, page.data(), page.size(), charset));
  return page.data();
}

TEST(HtmlText, BuildPage) {
  const std::string head =
      "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  long charset = 0;
  std::string page = page_of("Hello  world", true, &charset);
  EXPECT_EQ(page, kStyle + "<html>" + head + "Hello &nbsp;world</html>");
  ASSERT_GE(charset, 0);
  EXPECT_EQ(page.substr(static_cast<size_t>(charset), 6), "utf-8\"");

  // An HTML text keeps its own tags and gets no style; its own html element is not doubled.
  page = page_of("  <HTML><body><b>x</b></body></html>", true, &charset);
  EXPECT_EQ(page, "<html>" + head + "<body><b>x</b></body></html>");
  EXPECT_EQ(page.substr(static_cast<size_t>(charset), 5), "utf-8");

  page = page_of("<p>a</p>", false, &charset);
  EXPECT_EQ(page, "<html><p>a</p></html>");
  EXPECT_EQ(charset, -1);

  // The largest page of a text fits its buffer; a smaller buffer is refused, not overrun.
  std::string blanks(500, ' ');
  page = page_of(blanks, true, &charset);
  EXPECT_LT(page.size(), html_buffer_size(blanks.size()));
  std::vector<char> small(200, '#');
  EXPECT_FALSE(build_page(blanks.c_str(), true, small.data(), 150, &charset));
  for (size_t i = 150; i < small.size(); i++) ASSERT_EQ(small[i], '#');
}

}  // namespace
}  // namespace kiv
