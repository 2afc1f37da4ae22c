// Discovery by the client program over a real broadcast: the test re-runs itself inside a network
// namespace of its own (unshare -rn) with a veth pair named as the library expects, so no
// datagram leaves the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "camera_role.h"
#include "client_process.h"
#include "test_support/file_text.h"
#include "test_support/namespace_runner.h"

namespace {

using namespace camera_client_test;

constexpr char kPeerInterface[] = "clientpeer";
constexpr char kCameraAddress[] = "10.214.0.1";
constexpr char kClientAddress[] = "10.214.0.2";
constexpr char kBroadcastAddress[] = "10.214.0.255";
constexpr char kAnyAddress[] = "0.0.0.0";
// Covers a client that waits out its whole discovery time (10 s here) and then runs its command.
constexpr auto kClientDeadline = std::chrono::seconds(60);

const namespace_runner::Layout kLayout{kPeerInterface, kCameraAddress, kClientAddress, kBroadcastAddress};

bool InsideTestNamespace() { return namespace_runner::Inside(kLayout); }

// The pid keeps concurrent runs, and the outer and re-run processes, from sharing one stderr file.
std::string StderrPath() { return "/tmp/camera_client_discovery_" + std::to_string(getpid()) + ".txt"; }

TEST(ClientDiscovery, RunsInsideItsOwnNetworkNamespace) {
  // Keeps the re-run inside the namespace from starting yet another namespace.
  if (InsideTestNamespace()) GTEST_SKIP() << "already inside the test namespace";
  std::string output;
  int status = 0;
  const namespace_runner::Outcome outcome =
      namespace_runner::RunSelfInside(kLayout, "ClientDiscoveryInNamespace.*", &output, &status);
  // Any outcome other than kRan, e.g. unshare not being permitted, skips instead of failing.
  if (outcome != namespace_runner::Outcome::kRan) GTEST_SKIP() << namespace_runner::SkipReason(outcome);
  EXPECT_EQ(status, 0) << output;
  // gtest counts skipped tests apart from passed ones, so "2 tests" confirms that both fixture
  // tests really ran and passed.
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

// A fresh namespace holds only a loopback interface that is down: no eth0, as on a machine whose
// interfaces have other names. The client says why there is no discovery, instead of waiting.
TEST(ClientDiscovery, WithoutEth0ItSaysWhyAndExitsThree) {
  if (InsideTestNamespace()) GTEST_SKIP() << "already inside the test namespace";
  int status = 0;
  // Probes whether unshare -rn is allowed here before starting the client under it.
  namespace_runner::RunCapturing("unshare -rn true", &status);
  if (status != 0) GTEST_SKIP() << "unshare -rn is not permitted here";
  // A 600 s discovery would outlast kClientDeadline, so finishing in time shows that the client
  // checked for eth0 first instead of waiting.
  ClientProcess client({"/usr/bin/unshare", "-rn", CAMERA_CLIENT_PATH, "--discover", "600", "--port", "23000",
                        "--seconds", "0"},
                       StderrPath());
  ASSERT_TRUE(client.Wait(kClientDeadline)) << "it waited for a discovery that cannot happen";
  const std::string errors = test_support::ReadWholeFile(StderrPath());
  unlink(StderrPath().c_str());
  EXPECT_EQ(client.exit_status(), 3) << errors;
  EXPECT_EQ(client.output(), "");
  EXPECT_NE(errors.find("camera_client: discovery needs an interface named eth0"), std::string::npos) << errors;
  EXPECT_NE(errors.find("--address"), std::string::npos) << errors;
}

class ClientDiscoveryInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideTestNamespace()) GTEST_SKIP() << "runs only inside the namespace that the test above makes";
    QELTMRegisterLogImageFunc(DropLog);
  }
  void TearDown() override {
    // TearDown also runs after SetUp skips, so the library is only uninitialised where a test
    // inside the namespace used it.
    if (InsideTestNamespace()) QELTMUnInit();
    unlink(StderrPath().c_str());
  }
};

TEST_F(ClientDiscoveryInNamespace, FindsTheCameraAndUsesIt) {
  // A zero base port means the camera role could not start; the client is then pointed at the
  // role's base port so that it can reach the discovered camera.
  const uint16_t base = StartCameraRole(kAnyAddress, kCameraAddress);
  ASSERT_NE(base, 0);
  ClientProcess client({CAMERA_CLIENT_PATH, "--discover", "10", "--port", std::to_string(base), "--seconds", "0",
                        "--command", "version"},
                       StderrPath());
  ASSERT_TRUE(client.Wait(kClientDeadline)) << test_support::ReadWholeFile(StderrPath());
  EXPECT_EQ(client.exit_status(), 0) << client.output() << test_support::ReadWholeFile(StderrPath());
  // The discovery line with the camera's address and type comes before the reply to the version
  // command.
  EXPECT_EQ(client.output(), std::string("device ") + kCameraAddress + " type 1\n" + kVersionLine + "\n");
}

TEST_F(ClientDiscoveryInNamespace, NoAnswerExitsThree) {
  // No camera role is started here, so the 4 s discovery must time out; port 23000 is never
  // reached.
  ClientProcess client({CAMERA_CLIENT_PATH, "--discover", "4", "--port", "23000", "--seconds", "0"}, StderrPath());
  ASSERT_TRUE(client.Wait(kClientDeadline));
  EXPECT_EQ(client.exit_status(), 3);
  EXPECT_EQ(client.output(), "");
  const std::string errors = test_support::ReadWholeFile(StderrPath());
  EXPECT_NE(errors.find("no camera answered within 4 s"), std::string::npos) << errors;
  // The veth pair gives this namespace an eth0, so the failure must come from the timeout, not
  // from the interface check.
  EXPECT_EQ(errors.find("needs an interface named eth0"), std::string::npos) << "eth0 is there: " << errors;
}

}  // namespace
