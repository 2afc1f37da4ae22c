// Many connections to one port, read as their bytes come.
#include "peer_crowd.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "raw_peer.h"

namespace probe {
namespace {

// A single 64 KiB buffer serves every peer of a crowd, since reads happen one at a time.
constexpr size_t kReadChunk = 1 << 16;
// The longest one poll waits, so that a caller's condition is looked at again soon.
constexpr int kPollSliceMillis = 100;

// The wait is clamped to the range 0 to kPollSliceMillis: a deadline already past polls without
// waiting, and a distant one still wakes every 100 ms.
int MillisUntil(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kPollSliceMillis));
}

}  // namespace

std::string LocalAddressOf(const PeerTarget& target, size_t peer) {
  in_addr first{};
  // An empty `from`, or text that is no IPv4 address, leaves the choice of source address to the
  // system.
  if (target.from.empty() || inet_pton(AF_INET, target.from.c_str(), &first) != 1) return "";
  uint32_t address = ntohl(first.s_addr);
  // An address is usable when its last byte is neither 0 nor 255, and the count of addresses goes
  // over usable ones only.
  const auto usable = [](uint32_t a) { return (a & 0xFF) != 0 && (a & 0xFF) != 0xFF; };
  while (!usable(address)) ++address;
  for (size_t step = peer % static_cast<size_t>(std::max(target.from_count, 1)); step > 0; --step) {
    do {
      ++address;
    } while (!usable(address));
  }
  const in_addr chosen{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &chosen, text, sizeof text);
  return text;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// start_ is set again by Open, so ended_s and SecondsSince count from the opening of the
// connections.
PeerCrowd::PeerCrowd(PeerTarget target) : target_(std::move(target)), start_(Clock::now()), chunk_(kReadChunk) {}

// Ended peers already have fd -1; this closes the ones still open.
PeerCrowd::~PeerCrowd() {
  for (CrowdPeer& peer : peers_) {
    if (peer.fd >= 0) close(peer.fd);
  }
}

size_t PeerCrowd::Open(int count, std::chrono::milliseconds wait) {
  RaiseDescriptorLimit();
  start_ = Clock::now();
  peers_.assign(static_cast<size_t>(std::max(count, 0)), CrowdPeer());
  for (size_t i = 0; i < peers_.size(); ++i) {
    const std::string from = LocalAddressOf(target_, i);
    // A peer whose fd is negative here is never polled and is not counted as connected.
    peers_[i].fd = ConnectStart(target_.address.c_str(), target_.port, from.empty() ? nullptr : from.c_str());
  }
  const auto until = start_ + wait;
  std::vector<pollfd> waiting;
  std::vector<size_t> which;
  // Each pass rebuilds the poll list from the peers still connecting, since peers that connected
  // or failed drop out of it.
  do {
    waiting.clear();
    which.clear();
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (peers_[i].fd >= 0 && !peers_[i].connected) {
        waiting.push_back({peers_[i].fd, POLLOUT, 0});
        which.push_back(i);
      }
    }
    // The wait ends early once no peer is still connecting, or when poll fails.
    if (waiting.empty() || poll(waiting.data(), waiting.size(), MillisUntil(until)) < 0) break;
    for (size_t w = 0; w < waiting.size(); ++w) {
      if (waiting[w].revents == 0) continue;
      CrowdPeer& peer = peers_[which[w]];
      int error = 0;
      socklen_t size = sizeof error;
      // SO_ERROR gives the outcome of the connect, including when poll reported an error or a
      // hangup.
      if (getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && (error == 0 || error == ECONNRESET)) {
        peer.connected = true;  // a reset comes only after the camera took the connection
        if (error == ECONNRESET) End(&peer, true);
      } else {
        // A connect that failed is closed; its peer stays unconnected.
        close(peer.fd);
        peer.fd = -1;
      }
    }
  } while (Clock::now() < until);
  // Peers that were reset during Open still count here, since they are marked connected before
  // they end.
  size_t connected = 0;
  for (CrowdPeer& peer : peers_) {
    if (peer.connected) {
      ++connected;
    } else if (peer.fd >= 0) {  // still connecting when the wait ended
      close(peer.fd);
      peer.fd = -1;
    }
  }
  return connected;
}

// Clearing `unsent` and setting fd to -1 means nothing more is sent to or read from the peer; Live
// turns false because `ended` is set.
void PeerCrowd::End(CrowdPeer* peer, bool reset) {
  peer->ended = true;
  peer->reset = reset;
  peer->ended_s = SecondsSince(start_);
  peer->unsent.clear();
  close(peer->fd);
  peer->fd = -1;
}

void PeerCrowd::Flush(CrowdPeer* peer) {
  size_t done = 0;
  while (done < peer->unsent.size()) {
    // MSG_DONTWAIT keeps a full socket from blocking the crowd, and MSG_NOSIGNAL turns a vanished
    // peer into an EPIPE error rather than a signal.
    const ssize_t n = send(peer->fd, peer->unsent.data() + done, peer->unsent.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      // Any other result ends the peer; it counts as a reset only for ECONNRESET or EPIPE.
      End(peer, errno == ECONNRESET || errno == EPIPE);
      return;
    }
  }
  // Only the bytes that were sent are dropped; the rest wait for ReadUntil to see the socket
  // writable.
  peer->unsent.erase(peer->unsent.begin(), peer->unsent.begin() + static_cast<long>(done));
}

bool PeerCrowd::Send(size_t index, const Bytes& bytes) {
  if (!Live(index)) return false;
  CrowdPeer& peer = peers_[index];
  peer.unsent.insert(peer.unsent.end(), bytes.begin(), bytes.end());
  Flush(&peer);
  // Live is checked again because Flush may have ended the peer.
  return Live(index);
}

void PeerCrowd::Read(size_t index, const ReplyHandler& on_reply) {
  CrowdPeer& peer = peers_[index];
  for (;;) {
    // The read loops until the socket has nothing more, so a single wakeup from poll drains
    // everything that arrived.
    const ssize_t n = recv(peer.fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
    // A result of 0 is an orderly end (no reset); ECONNRESET ends the peer as reset. EAGAIN,
    // EWOULDBLOCK and EINTR leave it live and stop this read.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      End(&peer, n < 0 && errno == ECONNRESET);
      return;
    }
    if (n < 0) return;
    peer.bytes_read += static_cast<uint64_t>(n);
    // on_bytes_ sees the raw bytes before any cutting, even when there is no reply handler.
    if (on_bytes_) on_bytes_(index, chunk_.data(), static_cast<size_t>(n));
    // Without a handler the cutter is never fed, so `replies` stays at 0 and only bytes_read
    // grows.
    if (!on_reply) continue;
    peer.cutter.Add(chunk_.data(), static_cast<size_t>(n));
    ControlReply reply;
    while (peer.cutter.Next(&reply)) {
      ++peer.replies;
      on_reply(index, reply);
    }
  }
}

void PeerCrowd::ReadUntil(Clock::time_point until, const std::function<bool()>& done, const ReplyHandler& on_reply) {
  std::vector<pollfd> live;
  std::vector<size_t> which;
  // `done` may be empty, and it is checked before each poll, so the caller sees its condition
  // within one poll slice of it becoming true.
  while (Clock::now() < until && !(done && done())) {
    live.clear();
    which.clear();
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (!Live(i)) continue;
      // POLLOUT is asked for only while bytes wait, because a socket that is merely writable would
      // otherwise wake poll on every pass.
      live.push_back({peers_[i].fd, static_cast<short>(POLLIN | (peers_[i].unsent.empty() ? 0 : POLLOUT)), 0});
      which.push_back(i);
    }
    // A timeout or an error just loops so the deadline and `done` are checked again; with no live
    // peers, poll only sleeps for the slice.
    if (poll(live.data(), live.size(), MillisUntil(until)) <= 0) continue;
    for (size_t l = 0; l < live.size(); ++l) {
      if (live[l].revents == 0) continue;
      // The peer is flushed before it is read, and because a failed flush ends the peer, Live is
      // checked before reading it.
      if ((live[l].revents & POLLOUT) != 0) Flush(&peers_[which[l]]);
      if (Live(which[l])) Read(which[l], on_reply);
    }
  }
}

Endings EndingsOf(const std::vector<CrowdPeer>& peers) {
  Endings e;
  bool first = true;
  for (const CrowdPeer& peer : peers) {
    if (!peer.ended) continue;
    ++e.ended;
    if (peer.reset) ++e.reset;
    // fewest_replies starts from the first ended peer rather than from 0: replies of 2 and 1 give
    // a fewest of 1 and a most of 2, and when no peer ended both stay 0.
    e.fewest_replies = first ? peer.replies : std::min(e.fewest_replies, peer.replies);
    e.most_replies = std::max(e.most_replies, peer.replies);
    first = false;
  }
  return e;
}

std::string EndingsText(const Endings& e) {
  // The short form is used when no peer ended, since there is no range of replies to give.
  if (e.ended == 0) return "ended=0";
  char text[128];
  snprintf(text, sizeof text, "ended=%zu (reset=%zu) after %llu-%llu replies", e.ended, e.reset,
           static_cast<unsigned long long>(e.fewest_replies), static_cast<unsigned long long>(e.most_replies));
  return text;
}

}  // namespace probe
