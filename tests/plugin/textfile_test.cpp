/*
 * Drives text requests through their whole life against a fake manager that records the requests
 * sent and the answers given, with a clock the test moves by hand. ReadText puts the request in
 * the manager's stream list and returns pending; StreamOpen, StreamWrite and StreamClose then
 * bring the text. A close, a failure or a timeout gives one answer, and the object deletes itself
 * with it. After an answer a test must therefore not touch the pointer, while a request that is
 * still pending or was refused is deleted by the test.
 */
#include "plugin/textfile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/fake_mgr.h"

namespace {

class TextRequest : public ::testing::Test {
 protected:
  // A GET waiting for its stream.
  TextFile* Get(int32_t capacity, const char* url = "http://h/probs?x") {
    // The object must come from new, since it deletes itself once it has answered.
    auto* f = new TextFile(&m_, nullptr);
    EXPECT_EQ(f->ReadText(url, nullptr, capacity), kPlugPending);
    return f;
  }
  q7test::FakeMgr m_;
};

TEST_F(TextRequest, AnswerIsCutToCapacityLessOne) {
  TextFile* f = Get(8);
  EXPECT_TRUE(m_.Streams().Contains(f));
  ASSERT_EQ(m_.requests.size(), 1u);
  EXPECT_FALSE(m_.requests[0].post);
  ASSERT_EQ(f->StreamOpen("http://h/probs?x", "text/plain", 20, 0, nullptr), 0);
  EXPECT_EQ(f->GetNetId(), 1);
  EXPECT_TRUE(f->HasStream());
  f->StreamWrite(0, 5, "Hello");
  // "Hello" fills offsets 0 to 4. Capacity 8 keeps offset 7 for the terminator, so of these six
  // characters only the two at 5 and 6 fit.
  f->StreamWrite(5, 6, ", more");
  f->StreamWrite(-3, 3, "bad");        // offsets outside the block are dropped
  f->StreamWrite(1 << 30, 3, "far");
  f->StreamWrite(7, 1, "!");           // at capacity - 1: dropped
  f->StreamClose(0);
  ASSERT_EQ(m_.answers.size(), 1u);
  EXPECT_EQ(m_.answers[0].status, 0);
  EXPECT_EQ(m_.answers[0].text, "Hello, ");
  EXPECT_EQ(m_.Streams().count(), 0) << "the text file deleted itself";
}

TEST_F(TextRequest, FailuresAnswerMinusOneWithEmptyText) {
  struct Case {
    const char* what;
    void (*run)(TextFile*);
    int32_t status;
  };
  const Case cases[] = {
      {"a second stream", [](TextFile* f) {
         f->StreamOpen("u", "t", 0, 0, nullptr);
         // Two bytes arrive before the failure, so an empty answer proves that partial text is
         // thrown away.
         f->StreamWrite(0, 2, "ab");
         EXPECT_LT(f->StreamOpen("u", "t", 0, 0, nullptr), 0);
       }, kPlugFailed},
      {"closed without a stream", [](TextFile* f) { f->StreamClose(0); }, kPlugFailed},
      {"a network error at the close", [](TextFile* f) {
         f->StreamOpen("u", "t", 0, 0, nullptr);
         f->StreamWrite(0, 2, "ab");
         f->StreamClose(2);
       }, kPlugFailed},
      {"a notified user break", [](TextFile* f) { f->UrlNotify(1, 0); }, kPlugFailed},
  };
  for (const Case& c : cases) {
    // The manager is shared by all the cases, so old answers are cleared for the count of one to
    // hold. No case deletes its request: the empty stream list shows that it is already gone.
    m_.answers.clear();
    TextFile* f = Get(16);
    c.run(f);
    ASSERT_EQ(m_.answers.size(), 1u) << c.what;
    EXPECT_EQ(m_.answers[0].status, c.status) << c.what;
    EXPECT_EQ(m_.answers[0].text, "") << c.what;
    EXPECT_EQ(m_.Streams().count(), 0) << c.what;
  }
  TextFile* f = Get(16);
  f->UrlNotify(0, 0);  // a finished request: the stream's close answers
  EXPECT_EQ(m_.Streams().count(), 1);
  delete f;
}

TEST_F(TextRequest, TimesOutOnTheManagersClock) {
  TextFile* f = Get(16);
  f->SetTimeout(30);
  f->StreamOpen("u", "t", 0, 0, nullptr);
  // The write at 20 moves the deadline from 30 to 50. At 49 the request has been idle for 29 and
  // lives on; at 50 it has reached 30, and the limit itself already counts as a timeout.
  m_.now += 20;
  f->StreamWrite(0, 1, "x");  // activity
  m_.now += 29;
  EXPECT_EQ(f->StreamTimer(), 0);
  EXPECT_TRUE(m_.answers.empty());
  m_.now += 1;
  EXPECT_LT(f->StreamTimer(), 0);
  ASSERT_EQ(m_.answers.size(), 1u);
  EXPECT_EQ(m_.answers[0].status, kPlugTimeout);
  EXPECT_EQ(m_.Streams().count(), 0);
}

TEST_F(TextRequest, PostSendsTheFormHeaderExceptUnderIE) {
  for (bool ie : {false, true}) {
    m_.ie = ie;
    m_.requests.clear();
    auto* f = new TextFile(&m_, nullptr);
    f->SetPost(true);
    ASSERT_EQ(f->ReadText("http://h/zvtwr.exe?p.qab", "a=1&b=2", 64), kPlugPending);
    ASSERT_EQ(m_.requests.size(), 1u);
    EXPECT_TRUE(m_.requests[0].post);
    // The length 7 is that of "a=1&b=2" alone. The empty line after it parts the header from the
    // body.
    const std::string header = "Content-type:\tapplication/x-www-form-urlencoded\nContent-length:\t7\n\n";
    EXPECT_EQ(m_.requests[0].body, ie ? "a=1&b=2" : header + "a=1&b=2");
    delete f;
  }
  m_.ie = false;
  m_.requests.clear();
  auto* f = new TextFile(&m_, nullptr);
  f->SetPost(true);
  // With a file as the body the path itself is handed over, and no header is put before it even
  // though ie is false.
  f->SetBodyIsFile(true);
  f->ReadText("http://h/x", "C:\\session.prb", 64);
  EXPECT_EQ(m_.requests[0].body, "C:\\session.prb");
  EXPECT_TRUE(m_.requests[0].is_file);
  delete f;
}

TEST_F(TextRequest, RefusedRequestsLeaveTheLists) {
  auto* f = new TextFile(&m_, nullptr);
  EXPECT_EQ(f->ReadText("relative/url", nullptr, 16), kPlugFailed);
  EXPECT_TRUE(m_.requests.empty());
  // The same object can ask again after a refusal. This time the manager refuses, and its own code
  // comes back from ReadText; as the caller learns it there, no answer follows.
  m_.open_result = kPlugSecurity;
  EXPECT_EQ(f->ReadText("http://other/x", nullptr, 16), kPlugSecurity);
  EXPECT_EQ(f->manager_link().list, nullptr);
  delete f;
  EXPECT_TRUE(m_.answers.empty());
}

}  // namespace
