/*
 * Tests a question-and-answer channel between processes on one host, which runs over Unix sockets
 * named after the process id in a shared folder. The fixture gives each test its own temporary
 * folder, and StartPeer forks a process that listens there and serves questions until the test
 * ends. Some tests go through the public calls, while others open raw sockets to produce a peer
 * that hangs or a frame of the wrong size.
 */
#include "platform/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace session = plat::session;

namespace {

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/q7w-session-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // This folder is only named here, not made; its parent exists, and the session code creates
    // the folder when it is first needed.
    folder_ = base_ + "/s";
    session::test::SetFolder(folder_);
  }
  void TearDown() override {
    // Peers loop forever, so they must be killed and reaped before their folder is deleted.
    for (pid_t c : children_) {
      kill(c, SIGKILL);
      waitpid(c, nullptr, 0);
    }
    session::StopListening();
    session::test::SetFolder("");
    std::filesystem::remove_all(base_);
  }

  // A second process that answers every question with handler until it is killed.
  pid_t StartPeer(session::QuestionHandler handler) {
    // The child inherits the folder set in SetUp, so both processes look for sockets in the same
    // place.
    pid_t pid = fork();
    if (pid == 0) {
      if (!session::Listen(handler)) _exit(1);
      for (;;) {
        pollfd p{session::ListenDescriptor(), POLLIN, 0};
        poll(&p, 1, 1000);
        session::ServePending();
      }
    }
    children_.push_back(pid);
    std::string sock = folder_ + "/" + std::to_string(pid) + ".sock";
    // Waits up to 500 times 10 ms, about 5 seconds, for the child's socket file. On a timeout the
    // pid is still returned and the caller's assertions fail.
    for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);
    return pid;
  }

  std::string base_, folder_;
  std::vector<pid_t> children_;
};

// Packs both inputs into one number: kind 3 with a 16-character text gives 3 * 1000 + 16 = 3016.
uint32_t EchoLength(uint32_t kind, const std::string& text) { return kind * 1000 + static_cast<uint32_t>(text.size()); }

TEST_F(Session, FolderIsPrivate) {
  std::string f = session::Folder();
  ASSERT_EQ(f, folder_);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder that others can enter is not used.
  std::string open_folder = base_ + "/open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0755), 0);
  // The umask can take bits away from the mode given to mkdir, so chmod sets 0755 exactly.
  chmod(open_folder.c_str(), 0755);
  session::test::SetFolder(open_folder);
  EXPECT_EQ(session::Folder(), "");
  EXPECT_FALSE(session::Listen(EchoLength));
}

TEST_F(Session, AskAPeer) {
  pid_t peer = StartPeer(EchoLength);
  std::vector<int> peers = session::Peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0], peer);
  uint32_t answer = 0;
  ASSERT_TRUE(session::Ask(peer, 3, "C:\\LESSONS\\A.Q7R", 2000, &answer));
  EXPECT_EQ(answer, 3016u);
  // Over-long texts are cut, not refused.
  ASSERT_TRUE(session::Ask(peer, 1, std::string(10000, 'x'), 2000, &answer));
  EXPECT_EQ(answer, 1000u + session::kMaxQuestionText);
}

TEST_F(Session, OwnSocketIsNotAPeerAndAnswersInProcess) {
  ASSERT_TRUE(session::Listen(EchoLength));
  EXPECT_TRUE(session::Listening());
  EXPECT_TRUE(session::Peers().empty());
  EXPECT_EQ(session::ServePending(), 0);
  session::StopListening();
  EXPECT_FALSE(session::Listening());
}

TEST_F(Session, HungPeerTimesOutAndEndedPeerIsRemoved) {
  // A socket that is listened on but never answered.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  // Called for its side effect: bind does not create missing folders.
  session::Folder();
  std::string hung = folder_ + "/999991.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, hung.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog lets a client connect without any accept, so Ask gets through and then has to run
  // into its 200 ms limit.
  ASSERT_EQ(listen(fd, 4), 0);
  auto start = std::chrono::steady_clock::now();
  uint32_t answer = 77;
  EXPECT_FALSE(session::Ask(999991, 1, "C:\\X", 200, &answer));
  // A failed question leaves the caller's variable as it was.
  EXPECT_EQ(answer, 77u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Once nobody listens the socket is stale and goes away at the next question.
  close(fd);
  EXPECT_FALSE(session::Ask(999991, 1, "C:\\X", 200, &answer));
  EXPECT_NE(access(hung.c_str(), F_OK), 0);
  EXPECT_FALSE(session::Ask(999992, 1, "C:\\X", 200, &answer));  // no socket at all
}

TEST_F(Session, OnlyWholeQuestionsAreAnswered) {
  ASSERT_TRUE(session::Listen(EchoLength));
  const std::string sock = folder_ + "/" + std::to_string(getpid()) + ".sock";
  struct Case {
    // The kind takes 4 bytes, so 3 is too short, 4 is an empty text, and 5 plus the maximum is one
    // byte too long.
    size_t bytes;  // the frame: a kind of 2, then text
    bool answered;
  } cases[] = {{3, false}, {4, true}, {4 + session::kMaxQuestionText, true}, {5 + session::kMaxQuestionText, false}};
  for (const Case& c : cases) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string frame(c.bytes, 'q');
    // The kind is sent low byte first; the minimum keeps the copy inside the 3-byte frame.
    std::memcpy(frame.data(), "\2\0\0\0", std::min<size_t>(4, c.bytes));
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    // A refused frame counts as served too, so the result is 1 in each case.
    EXPECT_EQ(session::ServePending(), 1);
    uint8_t reply[4];
    // The reply must already be there when ServePending returns, so this read does not wait.
    ssize_t got = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (c.answered) {
      ASSERT_EQ(got, 4) << c.bytes;
      EXPECT_EQ(reply[0] | reply[1] << 8, 2000 + static_cast<int>(c.bytes) - 4);
    } else {
      EXPECT_LE(got, 0) << c.bytes << " bytes are no question";
    }
    close(fd);
  }
}

}  // namespace
