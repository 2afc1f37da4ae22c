// Many connections to one port from one local address, each read as its bytes come: what the
// probes of many peers (bursts, dribbles, newcomers) share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "control_replies.h"
#include "requests.h"

namespace probe {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// Where the peers connect, and from which local address (empty: the system's choice); with
// `from_count` above 1 the peers are spread over that many addresses from `from` on.
struct PeerTarget {
  std::string address;
  int port = 0;
  std::string from;
  int from_count = 1;
};

// The local address of peer `peer`: the (peer % from_count)-th address from `from` on, counting
// only addresses whose last byte is neither 0 nor 255 (so 127.0.1.254 is followed by 127.0.2.1);
// empty when `from` is empty or no address.
std::string LocalAddressOf(const PeerTarget& target, size_t peer);

struct CrowdPeer {
  int fd = -1;
  bool connected = false;
  bool ended = false;  // the camera closed the connection, or a send found it gone
  bool reset = false;  // ... by a reset
  double ended_s = -1;  // when, from the crowd's start
  uint64_t bytes_read = 0;
  uint64_t replies = 0;
  Bytes unsent;  // bytes a full socket did not take yet, sent as it takes them
  ReplyCutter cutter;
};

class PeerCrowd {
 public:
  using ReplyHandler = std::function<void(size_t peer, const ControlReply& reply)>;
  using BytesHandler = std::function<void(size_t peer, const uint8_t* bytes, size_t length)>;

  explicit PeerCrowd(PeerTarget target);
  ~PeerCrowd();
  PeerCrowd(const PeerCrowd&) = delete;
  PeerCrowd& operator=(const PeerCrowd&) = delete;

  // Begins `count` connections at once and waits up to `wait` for them; how many connected.
  size_t Open(int count, std::chrono::milliseconds wait);
  // Queues `bytes` on a connected peer that has not ended and sends what the socket takes now;
  // false when the peer is gone.
  bool Send(size_t peer, const Bytes& bytes);
  // Reads every live peer (and sends what waits) until `until`, or until `done` holds; with a
  // handler, the bytes are cut into control replies and each goes to it, else only counted.
  void ReadUntil(Clock::time_point until, const std::function<bool()>& done, const ReplyHandler& on_reply);
  bool Live(size_t peer) const { return peers_[peer].connected && !peers_[peer].ended; }
  // Every byte read from now on also goes to `on_bytes` (an image stream's, say), as it comes.
  void OnBytes(BytesHandler on_bytes) { on_bytes_ = std::move(on_bytes); }

  std::vector<CrowdPeer>& peers() { return peers_; }
  Clock::time_point start() const { return start_; }

 private:
  void End(CrowdPeer* peer, bool reset);
  void Flush(CrowdPeer* peer);
  void Read(size_t index, const ReplyHandler& on_reply);

  PeerTarget target_;
  Clock::time_point start_;
  std::vector<CrowdPeer> peers_;
  Bytes chunk_;  // what one receive takes
  BytesHandler on_bytes_;
};

// Figures of the connections the camera ended: how many, how many by reset, and the fewest and
// most replies each had before.
struct Endings {
  size_t ended = 0, reset = 0;
  uint64_t fewest_replies = 0, most_replies = 0;
};
Endings EndingsOf(const std::vector<CrowdPeer>& peers);
// "ended=N (reset=R) after A-B replies", or "ended=0".
std::string EndingsText(const Endings& endings);

}  // namespace probe
