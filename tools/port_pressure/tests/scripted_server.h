// A TCP server on 127.0.0.1 for the probe tests whose every connection gets a scripted treatment
// (answers of the test's choosing, a reset, a close), with the address each connection came from.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace probe_test {

class ScriptedServer {
 public:
  // Runs `treat` on each accepted connection in turn, on the server's thread; the connection is
  // closed after it unless `treat` closed it (it returns false then).
  using Treatment = std::function<bool(int fd)>;
  explicit ScriptedServer(Treatment treat);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // The addresses the connections so far came from, in their order.
  std::vector<std::string> PeerAddresses();

 private:
  void Serve();

  Treatment treat_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> peers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads exactly `size` bytes (false when the connection ended first).
bool ReadExactly(int fd, size_t size, std::vector<uint8_t>* bytes);
// Closes `fd` by reset rather than an orderly end.
void CloseByReset(int fd);
// A control reply packet whose payload is `words` (kind 2, command, result, length, data).
std::vector<uint8_t> ReplyPacket(const std::vector<uint32_t>& words);

}  // namespace probe_test
