// Sending: one buffer with bounded retries, large buffers in pieces, broadcast datagrams.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "log_limit.h"
#include "pelarin/socket.h"

namespace {

// Caps how many follow-up sends SocketSendBuffer makes after a first send that took only part of
// the buffer.
constexpr int kPartialRetries = 3;
// Caps how many follow-up sends that return 0 bytes are repeated before SocketSendBuffer stops and
// reports what it has sent.
constexpr int kZeroSendRetries = 3;
// The number of times SendBroadCastPacket offers the whole datagram before it reports failure.
constexpr int kBroadcastSends = 4;

}  // namespace

namespace pelarin {

// *sent always ends as the bytes actually accepted. Example: with a piece size of 1000 and a
// length of 2500, pieces of 1000, 1000 and 500 are offered; if the second piece takes only 600,
// the loop stops with *sent = 1600 and that piece's code.
int SendInPieces(int fd, const uint8_t* buffer, uint32_t length, uint32_t* sent, SendPieceFunc send_piece) {
  uint32_t total = 0;
  while (total < length) {
    const uint32_t piece = length - total < kSendPieceBytes ? length - total : kSendPieceBytes;
    uint32_t piece_sent = 0;
    const int rc = send_piece(fd, buffer + total, piece, &piece_sent);
    total += piece_sent;
    // A partly sent piece means the socket is full: going on would tear the stream.
    if (rc != kQeltOk || piece_sent < piece) {
      *sent = total;
      return rc;
    }
  }
  *sent = total;
  return kQeltOk;
}

}  // namespace pelarin

extern "C" {

int SocketSendBuffer(int fd, const uint8_t* buffer, uint32_t length, uint32_t* sent) {
  if (buffer == nullptr || sent == nullptr) return kQeltNullArgument;
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
  ssize_t n = send(fd, buffer, length, MSG_NOSIGNAL);
  if (n < 0) {
    const int rc = SocketGetErrorCode();
    QELTM_LOG_LIMITED(2, "[Send_Packet]Send buffer failed socket fd: %d, error: %d\n", fd, rc);
    *sent = 0;
    return rc;
  }
  uint32_t total = static_cast<uint32_t>(n);
  int partial_retries = 0;
  int zero_retries = 0;
  // Retries start only after a first send that took some but not all of the bytes. A first send of
  // 0 bytes, or a length of 0, returns kQeltOk at once with *sent = 0.
  while (total > 0 && total < length && partial_retries < kPartialRetries) {
    n = send(fd, buffer + total, length - total, MSG_NOSIGNAL);
    if (n < 0) {
      const int rc = SocketGetErrorCode();
      *sent = total;
      if (rc == kQeltWouldBlock) return kQeltOk;  // socket full: the caller resumes from `sent`
      QELTM_LOG_LIMITED(2,
                        "[Send_Packet]Send buffer failed: Retry send time: %d,socket fd: %d, error: %d, SendSize:%d\n",
                        partial_retries, fd, rc, total);
      return rc;
    }
    if (n == 0) {
      // Zero-byte sends do not use up partial retries, so they have their own cap. Past that cap
      // the loop stops, and the shorter total is still reported with kQeltOk.
      if (++zero_retries > kZeroSendRetries) break;
      continue;
    }
    total += static_cast<uint32_t>(n);
    ++partial_retries;
    QELTM_LOG_LIMITED(0,
                      "[Send_Packet]Retry send buffer, already send size: %d,total buffer size:%d,remain buffer "
                      "size:%d,time:  %d,socket fd: %d,\n",
                      total, length, length - total, partial_retries, fd);
  }
  *sent = total;
  return kQeltOk;
}

int SendPacketFragment(int fd, const uint8_t* buffer, uint32_t length, uint32_t* sent) {
  if (buffer == nullptr || sent == nullptr) return kQeltNullArgument;
  // A buffer shorter than one piece goes out in a single send with bounded retries. A longer one
  // goes piece by piece, with SocketSendBuffer as the piece sender.
  if (length < kSendPieceBytes) return SocketSendBuffer(fd, buffer, length, sent);
  return pelarin::SendInPieces(fd, buffer, length, sent, SocketSendBuffer);
}

int SendBroadCastPacket(int fd, uint32_t port, const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) return kQeltNullArgument;
  ifreq request{};
  // The copy stops one byte short, so the zeroed request keeps the name terminated.
  strncpy(request.ifr_name, kBoardInterface, IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFBRDADDR, &request) != 0) {
    Socketlog(2, "[Send_Packet]Get ifr failed, Socket fd is %d, port is %d\n", fd, port);
    return kQeltOutOfMemory;
  }
  sockaddr_in to;
  // The interface's broadcast address is copied whole, and then the family and the port are
  // written over it.
  memcpy(&to, &request.ifr_broadaddr, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (int attempt = 0; attempt < kBroadcastSends; ++attempt) {
    const ssize_t n = sendto(fd, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    Socketlog(0, "[Send_Packet]Send broadcast, packet size : %d\n, alreay send %d\n", length, static_cast<int>(n));
    // Only a send that took the whole datagram counts. A short or failed send is tried again, and
    // once every attempt is used up kQeltHeadTooShort is returned.
    if (n == static_cast<ssize_t>(length)) return kQeltOk;
  }
  Socketlog(2, "[Send_Packet]Send broadcast failed\n");
  return kQeltHeadTooShort;
}

}  // extern "C"
