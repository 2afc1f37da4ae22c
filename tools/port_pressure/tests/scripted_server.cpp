// The scripted server of the probe tests.
#include "scripted_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pelarin/packet.h"
#include "pelarin/scdp.h"
#include "test_support/loopback.h"

namespace probe_test {
namespace {

// stop_ is looked at after each poll slice, so the destructor's join waits at most about this long
// plus any treatment still running.
constexpr int kAcceptPollMillis = 50;

}  // namespace

ScriptedServer::ScriptedServer(Treatment treat) : treat_(std::move(treat)) {
  // When ListenLoopback fails, listener_ is negative and no thread starts.
  listener_ = test_support::ListenLoopback(&port_);
  if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  // stop_ is set before the join so Serve leaves its loop; the listener is closed only after the
  // join, so Serve never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

std::vector<std::string> ScriptedServer::PeerAddresses() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_;
}

void ScriptedServer::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // A poll error, or an error or hangup on the listener, ends serving for good.
    if (poll(&p, 1, kAcceptPollMillis) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    if ((p.revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // This is under the mutex because PeerAddresses reads the list from the test's thread.
      peers_.push_back(text);
    }
    // Treatments run one at a time on this thread, so a treatment that is slow holds up the next
    // accept.
    if (treat_(fd)) close(fd);
  }
}

bool ReadExactly(int fd, size_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = recv(fd, bytes->data() + done, size - done, 0);
    // A result of 0 means the peer ended; a negative one is an error. In both cases `bytes` keeps
    // its full size, with only `done` bytes filled.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void CloseByReset(int fd) {
  // A linger of on with a zero timeout makes close send a reset instead of an orderly end.
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

std::vector<uint8_t> ReplyPacket(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> payload(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) SetUint32(words[i], &payload[i * 4]);
  // The buffer has room for the payload plus the packet and element heads; `length` gives the size
  // actually written, and the packet is trimmed to it.
  std::vector<uint8_t> packet(payload.size() + kPacketHeadBytes + kElementHeadBytes);
  uint32_t length = 0;
  SCDPPackageKeyValueACKPacket(payload.data(), static_cast<uint32_t>(payload.size()), packet.data(),
                               static_cast<uint32_t>(packet.size()), &length);
  packet.resize(length);
  return packet;
}

}  // namespace probe_test
