// Control replies cut from a connection's byte stream, however TCP split or joined them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace probe {

// One control reply's payload as big-endian words: kind, command, result, data length, data.
struct ControlReply {
  std::vector<uint32_t> words;

  uint32_t Word(size_t i) const { return i < words.size() ? words[i] : 0; }
  uint32_t Command() const { return Word(1); }
  uint32_t Result() const { return Word(2); }
  // Data word i (0 is the first after the head), 0 when the reply has none there.
  uint32_t Data(size_t i) const { return Word(4 + i); }
  // True when the reply holds the head and the result word.
  bool HasResult() const { return words.size() > 2; }
};

class ReplyCutter {
 public:
  // Takes the next bytes of the stream.
  void Add(const uint8_t* bytes, size_t length);
  // The next whole reply; false when none is whole yet, or when the stream is broken (bytes that
  // are not a reply packet: a wrong head or element; nothing after them is read).
  bool Next(ControlReply* reply);
  bool broken() const { return broken_; }

 private:
  std::vector<uint8_t> pending_;
  size_t at_ = 0;
  bool broken_ = false;
};

}  // namespace probe
