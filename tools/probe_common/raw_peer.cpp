// A raw TCP peer of the camera's ports.
#include "raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace probe {
namespace {

// The soft descriptor limit RaiseDescriptorLimit aims for; it is capped by the hard limit and
// never lowers a soft limit that is already higher.
constexpr rlim_t kWantedDescriptors = 8192;

// Fills an IPv4 address from dotted text and a port, zeroing the rest first; false when inet_pton
// cannot parse the text.
bool Address(const char* text, int port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

// A TCP socket bound to `from` when given. The local port is chosen at connect, not at bind, so
// thousands of connections from one address take ports by destination as unbound ones do.
int Socket(const char* from, int flags) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  // With no `from` the socket stays unbound, so the kernel picks both the local address and the
  // port at connect; a failed socket() passes its -1 straight back.
  if (fd < 0 || from == nullptr) return fd;
  const int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in local{};
  // Port 0 together with the no-port option leaves the port unassigned at bind; a bad `from` text
  // or a failed bind closes the socket, so no descriptor is left open.
  if (!Address(from, 0, &local) || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int Connect(const char* address, int port, int receive_buffer, const char* from) {
  const int fd = Socket(from, 0);
  if (fd < 0) return -1;
  // The receive buffer is set before connect, so it is in place while the connection is set up; a
  // failed setsockopt is ignored.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in to{};
  if (!Address(address, port, &to) || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectStart(const char* address, int port, const char* from) {
  const int fd = Socket(from, SOCK_NONBLOCK);
  if (fd < 0) return -1;
  sockaddr_in to{};
  // On a non-blocking socket connect normally answers EINPROGRESS, which counts as success here;
  // the caller learns the outcome later by waiting for the socket to become writable.
  if (!Address(address, port, &to) ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; a
    // partial send loops on the rest, and 0 or an error gives false.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ReadSome(int fd, uint8_t* buffer, size_t size, int millis) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and a poll failure both give -1; a negative `millis` waits without limit.
  if (poll(&p, 1, millis) <= 0) return -1;
  const ssize_t n = recv(fd, buffer, size, 0);
  // A recv error folds into 0, the same as an orderly end of stream, so callers treat both as the
  // connection gone.
  return n < 0 ? 0 : n;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Example: soft 1024 and hard 4096 give min(8192, 4096) = 4096, then max(1024, 4096) = 4096; a
  // soft limit of 10000 stays 10000.
  limit.rlim_cur = std::max(limit.rlim_cur, std::min(kWantedDescriptors, limit.rlim_max));
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace probe
