// Exit code precedence, the fatal exit (open output files deleted, the process ends with the
// code of the call), the error routines' messages, the information window writers and the
// user-break poll, all through the scripted front end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/disk_file.h"
#include "platform/error_state.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "support/fake_frontend.h"
#include "support/temp_folder.h"

using kiv_test::FakeFrontendScope;
using kiv_test::TempFolder;
using testing::HasSubstr;
using testing::Not;

namespace {

// Each row sets `before` on a fresh state, then checks what `code` leaves behind. A warning (1)
// never lowers 2, 3 or 255. 2 replaces only 0 and 1. 255 replaces only 0, so {1, 255} stays 1. 3
// replaces 1, 2 and 255. Codes 5 and above replace anything, and 0 after 9 gives 0.
TEST(SetCode, FollowsThePrecedenceRules) {
  struct Case {
    int before, code, after;
  } cases[] = {
      {0, 1, 1},     {2, 1, 2},     {3, 1, 3},     {255, 1, 255}, {0, 2, 2},   {1, 2, 2},
      {3, 2, 3},     {255, 2, 255}, {0, 255, 255}, {1, 255, 1},   {3, 255, 3}, {1, 3, 3},
      {2, 3, 3},     {255, 3, 3},   {3, 5, 5},     {9, 6, 6},     {3, 8, 8},   {255, 9, 9},
      {9, 0, 0},
  };
  for (const Case& c : cases) {
    kiv::reset_error_state();
    if (c.before) kiv::set_code(c.before);
    // The count is read after the `before` call, so the check below measures only the tested call.
    // Every call adds one, even a call with code 0.
    int count = kiv::error_state().error_count;
    kiv::set_code(c.code);
    EXPECT_EQ(kiv::error_state().result_code, c.after) << c.before << " then " << c.code;
    EXPECT_EQ(kiv::error_state().error_count, count + 1);
  }
  // A reset clears both the result code and the error count, so no row depends on the one before
  // it.
  kiv::reset_error_state();
  EXPECT_EQ(kiv::error_state().result_code, 0);
  EXPECT_EQ(kiv::error_state().error_count, 0);
}

// 1 then 3 gives 3, and the later warning cannot lower it again.
TEST(SetCode, WarningThenCrcErrorEndsWithCrcError) {
  kiv::reset_error_state();
  kiv::set_code(1);
  kiv::set_code(3);
  kiv::set_code(1);
  EXPECT_EQ(kiv::error_state().result_code, 3);
}

// The files are allocated with new, so no destructor closes them before fatal_exit runs. Each one
// is still in its open state when the process ends.
TEST(FatalExitDeathTest, DeletesCreatedOpenFilesAndClosesTheOthers) {
  TempFolder dir("kiv-fatal-exit-test");
  dir.write_file("input.bin", "keep me");
  std::string out1 = dir.join("out1.bin"), out2 = dir.join("out2.bin"), done = dir.join("done.bin");
  std::string input = dir.join("input.bin");
  // The block runs in a child process. With echo set, the fake front end prints what it receives,
  // so the matcher can find the end line. The end line shows exit code 2 but result 3, because 2
  // does not override an earlier 3.
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::set_code(3);
        auto* in = new kiv::DiskFile;
        in->open(input.c_str(), nullptr);
        auto* a = new kiv::DiskFile;
        a->create(out1.c_str(), nullptr);
        a->write("partial", 7);
        auto* finished = new kiv::DiskFile;
        finished->create(done.c_str(), nullptr);
        finished->close();  // closed output is kept
        auto* b = new kiv::DiskFile;
        b->create(out2.c_str(), nullptr);
        kiv::fatal_exit(2);
      },
      testing::ExitedWithCode(2), HasSubstr("[end code=2 result=3]"));
  // These checks run in the parent after the child has ended. Outputs still open at exit are
  // deleted, the closed output stays, and the input opened for reading is untouched.
  EXPECT_FALSE(dir.exists("out1.bin"));
  EXPECT_FALSE(dir.exists("out2.bin"));
  EXPECT_TRUE(dir.exists("done.bin"));
  EXPECT_EQ(dir.read_file("input.bin"), "keep me");
}

// With no earlier code, the exit code also becomes the result, so both read 255.
TEST(FatalExitDeathTest, WaitsForTheFrontEndBeforeEnding) {
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::fatal_exit(255);
      },
      testing::ExitedWithCode(255), HasSubstr("[end code=255 result=255]"));
}

// Each routine exits with its own code: memory 8, read 2, write 5, close 2, seek 2.
TEST(ErrorRoutinesDeathTest, EachEndsWithItsCodeAndMessage) {
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        // Written and counted even after a cancel.
        scope.fe.stop_state = kiv::StopState::kCancelled;
        kiv::memory_error();
      },
      testing::ExitedWithCode(8), HasSubstr("[error] Not enough memory"));
  // The read error exits with 2, but the result stays 3, by the same precedence rule as in
  // SetCode.
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::set_code(3);
        kiv::read_error("vol.kiv");
      },
      testing::ExitedWithCode(2),
      testing::AllOf(HasSubstr("[error] Read error in the file vol.kiv"),
                     HasSubstr("[end code=2 result=3]")));
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::write_error("out.bin");
      },
      testing::ExitedWithCode(5),
      HasSubstr("[error] Write error in the file out.bin. Probably the disk is full"));
  // The close message has no file name, so the matched text ends right after "error".
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::close_error("out.bin");
      },
      testing::ExitedWithCode(2), HasSubstr("[error] File close error\n"));
  // The seek message has no text: nothing reaches the information window.
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::seek_error("out.bin");
      },
      testing::ExitedWithCode(2), Not(HasSubstr("[error]")));
}

// Unlike the routines above, these two return instead of ending the process. They leave the result
// code at 0, but each one still adds to message_count.
TEST(ErrorRoutines, OpenAndCreateErrorsLogWithoutACode) {
  FakeFrontendScope scope;
  kiv::open_error("a.kiv");
  kiv::create_error("b.txt");
  EXPECT_EQ(kiv::error_state().result_code, 0);
  ASSERT_EQ(scope.fe.lines.size(), 2u);
  EXPECT_TRUE(scope.fe.lines[0].error);
  EXPECT_EQ(scope.fe.lines[0].text, "Cannot open a.kiv");
  EXPECT_EQ(scope.fe.lines[1].text, "Cannot create b.txt");
  EXPECT_EQ(scope.fe.message_count, 2);
}

// Queued answers are used in order: the first prompt gets yes, the second gets no. The error
// number set before the prompt is still 28 after it.
TEST(ErrorRoutines, WriteRetryAsksWithTheTextAndKeepsTheLastError) {
  FakeFrontendScope scope;
  scope.fe.answer_write_retry(true);
  scope.fe.answer_write_retry(false);
  kiv::set_last_error(28);
  EXPECT_TRUE(kiv::ask_write_retry("big.iso"));
  EXPECT_EQ(kiv::get_last_error(), 28u);
  EXPECT_FALSE(kiv::ask_write_retry("big.iso"));
  ASSERT_EQ(scope.fe.write_retry_prompts.size(), 2u);
  EXPECT_EQ(scope.fe.write_retry_prompts[0],
            "Write error in the file big.iso. Probably the disk is full");
}

// log_line and log_text are shown but not counted. log_text is not formatted, so "100% done"
// arrives unchanged. The counted calls are the null error_line, "bad 7", the first CRC line and
// "still counted", which makes 4. The error_log after the cancel is neither shown nor counted,
// while error_line still is.
TEST(InformationWindow, WritersFollowTheirRules) {
  FakeFrontendScope scope;
  FakeFrontendScope* s = &scope;
  kiv::log_line("Extracting %s", "a.txt");
  kiv::log_text("100% done");
  kiv::error_line(nullptr);  // counts only
  kiv::error_line("");       // nothing
  kiv::error_line("bad %d", 7);
  kiv::error_log("arc", "");  // nothing
  kiv::set_last_error(5);
  kiv::error_log("arc", "CRC failed in %s", "b.txt");
  EXPECT_EQ(kiv::get_last_error(), 5u);
  s->fe.stop_state = kiv::StopState::kCancelled;
  kiv::error_log("arc", "CRC failed in %s", "c.txt");  // silent after a cancel
  kiv::error_line("still %s", "counted");

  ASSERT_EQ(s->fe.lines.size(), 5u);
  EXPECT_FALSE(s->fe.lines[0].error);
  EXPECT_EQ(s->fe.lines[0].text, "Extracting a.txt");
  EXPECT_EQ(s->fe.lines[1].text, "100% done");
  EXPECT_TRUE(s->fe.lines[2].error);
  EXPECT_EQ(s->fe.lines[2].text, "bad 7");
  EXPECT_EQ(s->fe.lines[3].text, "CRC failed in b.txt");
  EXPECT_EQ(s->fe.lines[4].text, "still counted");
  EXPECT_EQ(s->fe.message_count, 4);
}

// An announcement logs its line even after a cancel. It then returns false, and each of the three
// calls handles messages once.
TEST(InformationWindow, AnnouncementsLogTheEntryAndReportACancel) {
  FakeFrontendScope scope;
  EXPECT_TRUE(scope.fe.announce_file("a.txt", false));
  EXPECT_TRUE(scope.fe.announce_file("b.txt", true));
  scope.fe.stop_state = kiv::StopState::kCancelled;
  EXPECT_FALSE(scope.fe.announce_file("c.txt", false));
  ASSERT_EQ(scope.fe.lines.size(), 3u);
  EXPECT_EQ(scope.fe.lines[0].text, "Extracting a.txt");
  EXPECT_EQ(scope.fe.lines[1].text, "Skipping b.txt");
  EXPECT_FALSE(scope.fe.lines[1].error);
  EXPECT_EQ(scope.fe.messages_handled, 3);
}

// Both writers cut a 5000-character line to 1023 characters, including error_log with a null
// archive name.
TEST(InformationWindow, LinesAreCutTo1023Characters) {
  FakeFrontendScope scope;
  std::string huge(5000, 'n');
  kiv::error_log(nullptr, "%s", huge.c_str());
  kiv::log_line("%s", huge.c_str());
  ASSERT_EQ(scope.fe.lines.size(), 2u);
  EXPECT_EQ(scope.fe.lines[0].text, std::string(1023, 'n'));
  EXPECT_EQ(scope.fe.lines[1].text, std::string(1023, 'n'));
}

// Polls in the first 100 ms return without handling messages, so the cancel set here is never
// seen. The state goes back to running before the later poll so that poll does not end the
// process.
TEST(UserBreak, QuietForTheFirst100MsThenHandlesMessages) {
  FakeFrontendScope scope;
  scope.fe.stop_state = kiv::StopState::kCancelled;  // not looked at yet
  kiv::poll_user_break();
  kiv::poll_user_break();
  EXPECT_EQ(scope.fe.messages_handled, 0);
  scope.fe.stop_state = kiv::StopState::kRunning;
  kiv::sleep_ms(150);
  kiv::poll_user_break();
  EXPECT_EQ(scope.fe.messages_handled, 1);
}

// The first poll falls inside the quiet 100 ms. After the sleep, the cancel is seen and the
// process exits with 255. The result stays 3, since 255 does not override 3.
TEST(UserBreakDeathTest, ACancelEndsTheProcessWith255) {
  EXPECT_EXIT(
      {
        FakeFrontendScope scope;
        scope.fe.echo = true;
        kiv::set_code(3);
        kiv::poll_user_break();
        kiv::sleep_ms(150);
        scope.fe.stop_state = kiv::StopState::kCancelled;
        kiv::poll_user_break();
      },
      testing::ExitedWithCode(255), HasSubstr("[end code=255 result=3]"));
}

// An id with no text, such as the seek message or the out-of-range 122, yields an empty string
// from message_text. message_english returns null for an id with no text.
TEST(Messages, TextsComeFromTheTableOrAreEmpty) {
  EXPECT_STREQ(kiv::message_text(kiv::kMsgCannotOpen), "Cannot open %s");
  EXPECT_STREQ(kiv::message_text(kiv::kMsgSeekError), "");
  EXPECT_STREQ(kiv::message_text(122), "");
  EXPECT_EQ(kiv::message_english(kiv::kMsgSeekError), nullptr);
  EXPECT_STREQ(kiv::message_english(kiv::kMsgBytes), "bytes");
}

// message_text returns pointers into a ring of eight buffers. The seven calls after the first each
// get a different buffer, and the ninth call overwrites the first one, so the held pointer now
// reads "bytes".
TEST(Messages, RingHoldsEightTexts) {
  const char* first = kiv::message_text(kiv::kMsgClose);
  const char* held[7];
  for (int i = 0; i < 7; i++) held[i] = kiv::message_text(kiv::kMsgError);
  EXPECT_STREQ(first, "Close");
  for (const char* h : held) EXPECT_NE(h, first);
  kiv::message_text(kiv::kMsgBytes);  // the ninth call reuses the first buffer
  EXPECT_STREQ(first, "bytes");
}

// While a source is set, it supplies every text in place of the table; the T126 reply shows the id
// of kMsgError. The 400 characters written for kMsgClose come back as 255. Passing null restores
// the built-in table.
TEST(Messages, ASourceReplacesTheTable) {
  kiv::set_message_source([](int id, char* out, int capacity) {
    if (id == kiv::kMsgClose) {
      std::string big(400, 'S');  // a source that ignores the capacity is cut to it
      snprintf(out, static_cast<size_t>(capacity), "%s", big.c_str());
    } else {
      snprintf(out, static_cast<size_t>(capacity), "T%d", id);
    }
  });
  EXPECT_STREQ(kiv::message_text(kiv::kMsgError), "T126");
  EXPECT_EQ(strlen(kiv::message_text(kiv::kMsgClose)), 255u);
  kiv::set_message_source(nullptr);
  EXPECT_STREQ(kiv::message_text(kiv::kMsgError), "Error");
}

}  // namespace
