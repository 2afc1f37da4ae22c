// Newcomers at given times: a version request, or a stream client, at each offset from the start,
// each on a connection of its own and each waited for apart from the others.
#pragma once

#include <string>
#include <vector>

#include "peer_crowd.h"

namespace port_probe {

// How long a timed newcomer waits for its answer or its first images.
constexpr int kTimedWaitSeconds = 10;

struct TimedNewcomer {
  double offset_s = 0;
  bool connected = false;
  bool served = false;   // answered, or both image types came
  bool closed = false;   // the camera ended the connection first
  double colour_s = -1;  // a stream's first colour image, from the connect
  double wait_s = -1;    // the answer's time from the request, or the stream's first disparity image
};

// Runs one newcomer (`stream`: a stream client, else a version request) at each offset.
std::vector<TimedNewcomer> TimedNewcomers(const probe::PeerTarget& target, bool stream,
                                          const std::vector<double>& offsets);
// One line: each newcomer's figures, the slowest and how many were not served.
std::string TimedText(const probe::PeerTarget& target, bool stream, const std::vector<TimedNewcomer>& newcomers);

}  // namespace port_probe
