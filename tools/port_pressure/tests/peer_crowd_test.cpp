// Connections of the probes against scripted servers: they leave from the address asked for, and a
// crowd tells the connections the camera reset from those it closed, with the replies each had.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "peer_crowd.h"
#include "raw_peer.h"
#include "requests.h"
#include "scripted_server.h"
#include "test_support/wait.h"

namespace {

using probe_test::CloseByReset;
using probe_test::ReplyPacket;
using probe_test::ScriptedServer;

// The scripted server listens on this loopback address, so every probe in these tests connects to
// it.
constexpr char kServerAddress[] = "127.0.0.1";
constexpr char kOtherLoopback[] = "127.0.0.2";
constexpr auto kPatience = std::chrono::milliseconds(test_support::kPatience);

// A treatment that returns true, so the server closes each connection right after recording where
// it came from; these tests only look at the addresses.
bool Keep(int) { return true; }

TEST(ProbeConnections, LeaveFromTheAddressAskedFor) {
  ScriptedServer server(Keep);
  ASSERT_NE(server.port(), 0);
  const int plain = probe::Connect(kServerAddress, server.port());
  // Only this connection names a local address, kOtherLoopback, so its peer address must differ
  // from the plain one.
  const int bound = probe::Connect(kServerAddress, server.port(), 0, kOtherLoopback);
  ASSERT_GE(plain, 0);
  ASSERT_GE(bound, 0);
  // from_count stays at its default of 1, so all three crowd peers leave from 127.0.0.2.
  probe::PeerCrowd crowd({kServerAddress, server.port(), kOtherLoopback});
  EXPECT_EQ(crowd.Open(3, kPatience), 3u);
  // The server records addresses on its own thread, so the test waits for all of them: two single
  // connections plus three crowd peers make five.
  ASSERT_TRUE(test_support::WaitUntil([&] { return server.PeerAddresses().size() == 5; }));
  const std::vector<std::string> expected = {"127.0.0.1", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"};
  EXPECT_EQ(server.PeerAddresses(), expected);
  close(plain);
  close(bound);
}

TEST(ProbeConnections, SpreadOverARangeOfAddresses) {
  const probe::PeerTarget range{kServerAddress, 0, "127.0.1.253", 3};
  const std::vector<std::string> expected = {"127.0.1.253", "127.0.1.254", "127.0.2.1", "127.0.1.253"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(probe::LocalAddressOf(range, i), expected[i]);
  EXPECT_EQ(probe::LocalAddressOf({kServerAddress, 0, "", 3}, 1), "");
  ScriptedServer server(Keep);
  ASSERT_NE(server.port(), 0);
  probe::PeerCrowd crowd({kServerAddress, server.port(), "127.0.3.255", 2});
  EXPECT_EQ(crowd.Open(3, kPatience), 3u);
  ASSERT_TRUE(test_support::WaitUntil([&] { return server.PeerAddresses().size() == 3; }));
  std::vector<std::string> seen = server.PeerAddresses();
  // The three connections start at once, so the order of accepting them is not fixed; sorting
  // makes the comparison independent of it.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"127.0.4.1", "127.0.4.1", "127.0.4.2"}));
}

// Connections one after another: the first gets two replies and then a reset, the second one reply
// and an orderly end, the third two replies and stays open.
TEST(ProbeCrowd, TellsResetsFromClosesWithTheRepliesBefore) {
  // This is touched only inside the treatment, which runs on the server thread, whereas `kept` is
  // read by the test thread and so is atomic.
  int accepted = 0;
  std::atomic<int> kept{-1};
  ScriptedServer server([&](int fd) {
    // Each crowd below opens its connection before the next crowd starts, so `which` is 0, 1 and 2
    // in the order of the crowds.
    const int which = accepted++;
    const probe::Bytes reply = ReplyPacket({2, 1, 0, 0});
    for (int i = 0; i < (which == 1 ? 1 : 2); ++i) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Returning true makes the server close the connection normally, which gives the second peer
    // its orderly end.
    if (which == 1) return true;
    if (which == 0) {
      std::vector<uint8_t> request;  // the client's request first: its replies are on their way by then
      probe_test::ReadExactly(fd, probe::VersionRequest().size(), &request);
      CloseByReset(fd);
    } else {
      // Returning false leaves this connection open; the test closes it at the end.
      kept = fd;
    }
    return false;
  });
  // PeerCrowd can be neither copied nor moved, so the crowds are held through unique_ptr.
  std::vector<std::unique_ptr<probe::PeerCrowd>> crowds;
  uint64_t replies = 0;
  const auto count = [&](size_t, const probe::ControlReply&) { ++replies; };
  for (int i = 0; i < 3; ++i) {
    crowds.push_back(std::make_unique<probe::PeerCrowd>(probe::PeerTarget{kServerAddress, server.port(), ""}));
    ASSERT_EQ(crowds.back()->Open(1, kPatience), 1u);
  }
  // Only the first crowd sends a request, which the first treatment reads before it resets the
  // connection.
  crowds[0]->Send(0, probe::VersionRequest());
  for (size_t i = 0; i < crowds.size(); ++i) {
    probe::PeerCrowd& c = *crowds[i];
    // The first two crowds read until their peer has ended; the third reads until its second reply
    // arrives.
    const auto done = [&] { return i < 2 ? !c.Live(0) : c.peers()[0].replies == 2; };  // the third stays open
    c.ReadUntil(probe::Clock::now() + kPatience, done, count);
  }

  const probe::CrowdPeer& reset = crowds[0]->peers()[0];
  EXPECT_TRUE(reset.ended);
  EXPECT_TRUE(reset.reset);
  EXPECT_EQ(reset.replies, 2u);
  const probe::CrowdPeer& closed = crowds[1]->peers()[0];
  EXPECT_TRUE(closed.ended);
  EXPECT_FALSE(closed.reset);
  EXPECT_EQ(closed.replies, 1u);
  EXPECT_TRUE(crowds[2]->Live(0));
  // The count is 2 + 1 + 2 replies across all three crowds.
  EXPECT_EQ(replies, 5u);

  std::vector<probe::CrowdPeer> all;
  for (auto& crowd : crowds) all.push_back(crowd->peers()[0]);
  // EndingsOf skips the live third peer, so its two replies do not enter the figures; the fewest
  // is 1 (the closed peer) and the most is 2 (the reset one).
  const probe::Endings endings = probe::EndingsOf(all);
  EXPECT_EQ(endings.ended, 2u);
  EXPECT_EQ(endings.reset, 1u);
  EXPECT_EQ(endings.fewest_replies, 1u);
  EXPECT_EQ(endings.most_replies, 2u);
  EXPECT_EQ(probe::EndingsText(endings), "ended=2 (reset=1) after 1-2 replies");
  // Destroying the crowds closes the client sockets; the server side of the third connection is
  // still open, because its treatment returned false.
  crowds.clear();
  ASSERT_TRUE(test_support::WaitUntil([&] { return kept >= 0; }));
  close(kept);
}

}  // namespace
