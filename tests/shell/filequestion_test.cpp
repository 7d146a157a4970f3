// Another runtime asks this one whether it holds a file: the question arrives through the session while
// the message loop waits, and the answer follows the running piece, the learner's records and the libraries.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/record.h"
#include "engine/services.h"
#include "platform/message.h"
#include "platform/session.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "shell/mainwnd_w.h"
#include "shell/services.h"
#include "shell/winlist_w.h"
#include "tests/support/raw_record_file.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

namespace {

class FileQuestion : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    q7test::RecordFileTest::SetUp();
    char tmpl[] = "/tmp/q7w-question-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and is copied to folder_ only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
    plat::session::test::SetFolder(folder_ + "/s");
    plat::test::ResetWindowSystem();
    shell_test::ResetMainWindowState();
  }
  void TearDown() override {
    // Answering stops first, while the session folder and the windows it was set up with still
    // exist.
    FileLayerStopAnswering();
    plat::session::test::SetFolder("");
    std::filesystem::remove_all(folder_);
    shell_test::ResetMainWindowState();
    plat::test::ResetWindowSystem();
    q7test::RecordFileTest::TearDown();
  }
  void MakeRecordFile(const char* path) {
    q7test::RawFileOptions o;
    o.records.push_back(q7test::RawRecord{1, 65535, {1, 2, 3, 4}});
    PutFile(path, q7test::BuildRawRecordFile(o));
  }

  std::string folder_;
  ScopedServices<ShellServices> shell_{Shell()};
  ScopedServices<EngineServices> engine_{Engine()};
};

TEST_F(FileQuestion, AnsweredWhileTheLoopWaits) {
  MakeRecordFile("C:\\W.Q7R");
  MakeRecordFile("C:\\R.Q7R");
  // The piece is opened writable in slot 1 and the learner's records read-only in slot 23. The
  // service fields below must name the same files and slots.
  ASSERT_EQ(OpenRecordFile(Spec("C:\\W.Q7R"), 1, kRecOpenWritable, nullptr, "PCRS", 0), 0);
  ASSERT_EQ(OpenRecordFile(Spec("C:\\R.Q7R"), 23, 0, nullptr, "PCRS", 0), 0);
  shell_->OpenPieceSpec = Spec("C:\\W.Q7R");
  shell_->OpenPieceSlot = 1;
  engine_->UserRecordsSpec = Spec("C:\\R.Q7R");
  engine_->UserRecordsFile = 23;
  ASSERT_EQ(RegisterAndCreateMainWindow(plat::SW_SHOWNORMAL), 1);  // starts answering

  const std::string long_path = "C:\\" + std::string(280, 'x') + ".Q7R";
  // The writable piece gives 1 in either letter case, the read-only records give 0, and a file
  // that is not open gives 2. The long path has 3 + 280 + 4 = 287 characters and gives 0.
  const char* const paths[] = {"C:\\W.Q7R", "c:\\w.q7r", "C:\\R.Q7R", "C:\\N.Q7R", long_path.c_str()};
  const uint32_t expected[] = {1, 1, 0, 2, 0};

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Taken before the fork, because the child has to address its parent and its own getpid would
  // differ.
  const pid_t me = getpid();
  const pid_t asker = fork();
  if (asker == 0) {
    // A second runtime: asks once this one listens, and reports each answer.
    close(pipe_fds[0]);
    const std::string sock = folder_ + "/s/" + std::to_string(me) + ".sock";
    // Waits at most 500 times 10 ms, about 5 seconds, for the socket to appear.
    for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);
    for (const char* p : paths) {
      uint32_t answer = 99;
      // 98 marks a question that failed, distinct from every expected answer.
      if (!plat::session::Ask(me, plat::session::kQuestionFileInUse, p, 5000, &answer)) answer = 98;
      if (write(pipe_fds[1], &answer, sizeof answer) != sizeof answer) _exit(2);
    }
    // _exit skips the destructors and gtest's own ending in the child, which holds a copy of the
    // whole fixture.
    _exit(0);
  }
  close(pipe_fds[1]);
  // A blocking read would deadlock: the child waits for an answer that this process gives only
  // while it waits for messages.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);

  // The program waits for messages as its loop does; a timer brings it back now and then.
  plat::SetTimer(PresentationWindow(), 1, 50, nullptr);
  std::vector<uint32_t> answers;
  // With the 50 ms timer, 400 rounds limit the wait to roughly 20 seconds if no answers come.
  for (int round = 0; round < 400 && answers.size() < std::size(paths); ++round) {
    plat::MSG m;
    if (plat::GetMessageA(&m, 0, 0, 0) <= 0) break;
    plat::DispatchMessageA(&m);
    uint32_t a;
    while (read(pipe_fds[0], &a, sizeof a) == sizeof a) answers.push_back(a);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(asker, &status, 0);
  // A child that gave up early leaves the list short, which fails here too.
  EXPECT_EQ(answers, std::vector<uint32_t>(std::begin(expected), std::end(expected)));
}

}  // namespace
