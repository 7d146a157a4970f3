// What the fuzz targets that play a peer process share: their input read as chunks {u8 op, u8 length,
// bytes}, and packets written to one end of a socket pair the way a peer process writes them, with a
// descriptor beside one when it is passed (SCM_RIGHTS).
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace q7fuzz {

// The chunks of an input, the last one cut to what is left.
struct Chunks {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Next(uint8_t* op, const uint8_t** bytes, size_t* n) {
    if (at + 2 > size) return false;
    *op = data[at];
    *n = data[at + 1];
    at += 2;
    if (at + *n > size) *n = size - at;
    *bytes = data + at;
    at += *n;
    return true;
  }
};

// True when the whole packet went out.
inline bool SendPacket(int fd, const uint8_t* bytes, size_t n, int pass_fd) {
  iovec iov{const_cast<uint8_t*>(bytes), n};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    cmsghdr* cm = CMSG_FIRSTHDR(&mh);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &pass_fd, sizeof(int));
  }
  return sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(n);
}

}  // namespace q7fuzz
