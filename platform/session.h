// The per-user session: a folder of mode 0700 that only its owner can enter, with one listening socket per
// process ("<pid>.sock"), through which the programs of one user ask each other short questions (such as
// whether another runtime has a file open). A question is {kind, text}; the answer is a u32.
//
// Both ends check that the other side runs as the same user. An asker never waits longer than its time-out
// for a peer, so a hung or stopped process cannot hold it up; sockets left by ended processes are removed.
//
// The folder is $Q7W_SESSION_DIR when set, else "q7w-session" in $XDG_RUNTIME_DIR, else
// "/tmp/q7w-session-<uid>". A folder that exists with another owner, or that others can enter, is refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core.h"

namespace plat::session {

// The session folder (made when missing), or "" when it cannot be made or is not private.
std::string Folder();

// Answers a question of this process: the u32 sent back.
using QuestionHandler = uint32_t (*)(uint32_t kind, const std::string& text);

// Starts answering questions with handler (replacing an earlier one); false when the socket cannot be made.
bool Listen(QuestionHandler handler);
// Removes this process's socket.
void StopListening();
bool Listening();
// The listening socket's descriptor (-1 when not listening), for waits that want to wake on a question.
int ListenDescriptor();
// Answers every question waiting now, without waiting for new ones; gives the number answered.
int ServePending();

// The process ids that have a socket in the folder, this process left out.
std::vector<int> Peers();

// Asks one peer. False when it cannot be reached, is not of this user, or gives no answer within
// timeout_ms (a socket nobody listens on any more is removed then).
bool Ask(int pid, uint32_t kind, const std::string& text, DWORD timeout_ms, uint32_t* answer);

// Question kinds.
constexpr uint32_t kQuestionFileInUse = 1;  // text: a full Windows path; answer 0 read-only, 1 for writing, 2 not open

// Texts of questions are cut to this many bytes.
constexpr size_t kMaxQuestionText = 4096;

namespace test {
// Uses another folder (made with mode 0700 when missing); "" returns to the normal choice.
void SetFolder(const std::string& folder);
}  // namespace test

}  // namespace plat::session
