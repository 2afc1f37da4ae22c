// The probes' bytes on the wire: the control replies and images they cut from a stream however it
// was split, the dribbled pieces, and the clients counted per second from the images.
#include <gtest/gtest.h>

#include <vector>

#include "control_replies.h"
#include "crowd_modes.h"
#include "pelarin/packet.h"
#include "pelarin/stip.h"
#include "requests.h"
#include "scripted_server.h"
#include "stream_images.h"

namespace {

using probe::Bytes;
using probe_test::ReplyPacket;

std::vector<Bytes> ThreeReplies() {
  return {ReplyPacket({2, 1, 0, 8, 4, 0x61626364}), ReplyPacket({2, 6, 0, 12, 5, 946684800, 0}),
          ReplyPacket({2, 204, 1, 4, 0})};
}

void ExpectThreeReplies(const std::vector<probe::ControlReply>& replies) {
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].Command(), 1u);
  EXPECT_EQ(replies[0].Data(1), 0x61626364u);
  EXPECT_EQ(replies[1].Command(), 6u);
  EXPECT_EQ(replies[1].Data(0), 5u);
  EXPECT_EQ(replies[2].Command(), 204u);
  EXPECT_EQ(replies[2].Result(), 1u);
}

TEST(ProbeReplyCutter, RepliesComeWholeHoweverTheStreamIsSplit) {
  Bytes stream;
  for (const Bytes& reply : ThreeReplies()) stream.insert(stream.end(), reply.begin(), reply.end());
  for (size_t piece : {size_t{1}, size_t{3}, size_t{13}, stream.size()}) {
    probe::ReplyCutter cutter;
    std::vector<probe::ControlReply> replies;
    for (size_t at = 0; at < stream.size(); at += piece) {
      cutter.Add(stream.data() + at, std::min(piece, stream.size() - at));
      probe::ControlReply reply;
      while (cutter.Next(&reply)) replies.push_back(reply);
    }
    SCOPED_TRACE(piece);
    ExpectThreeReplies(replies);
    EXPECT_FALSE(cutter.broken());
  }
}

TEST(ProbeReplyCutter, BytesThatAreNoReplyBreakTheStream) {
  probe::ReplyCutter cutter;
  const Bytes request = probe::VersionRequest();  // a request element, not a reply
  cutter.Add(request.data(), request.size());
  const Bytes reply = ThreeReplies()[0];
  cutter.Add(reply.data(), reply.size());
  probe::ControlReply out;
  EXPECT_FALSE(cutter.Next(&out));
  EXPECT_TRUE(cutter.broken());
}

TEST(ProbeDribble, EachPieceCompletesOneRequestAndBeginsTheNext) {
  using port_probe::DribbleKind;
  for (DribbleKind kind : {DribbleKind::kControl, DribbleKind::kImage, DribbleKind::kAck}) {
    const Bytes request = port_probe::DribbleRequest(kind);
    const port_probe::DribblePieces pieces = port_probe::DribblePiecesOf(request);
    ASSERT_EQ(pieces.first.size(), 5u);
    EXPECT_EQ(pieces.steady.size(), request.size());
    // The pieces written one after another are the request over and over, cut five bytes in.
    Bytes written = pieces.first;
    Bytes repeated;
    for (int i = 0; i < 4; ++i) {
      written.insert(written.end(), pieces.steady.begin(), pieces.steady.end());
      repeated.insert(repeated.end(), request.begin(), request.end());
    }
    repeated.insert(repeated.end(), request.begin(), request.begin() + 5);
    EXPECT_EQ(written, repeated);
  }
  // On an image port a request is a start joined to a stop.
  Bytes pair = probe::StreamRequest(1);
  const Bytes stop = probe::StreamRequest(2);
  pair.insert(pair.end(), stop.begin(), stop.end());
  EXPECT_EQ(port_probe::DribbleRequest(DribbleKind::kImage), pair);
}

// An image packet as the camera sends it: the head, the ImagePara element and `bytes` of image.
Bytes ImagePacket(uint32_t type, uint32_t bytes, uint32_t frame = 0) {
  StipClientState client{};
  client.header.image_type = type;
  client.header.frame_index = frame;
  client.header.data_size = bytes;
  const Bytes image(bytes, 0x5A);
  Bytes packet(kStipImagePacketHead + bytes);
  EXPECT_EQ(STIPPackageImagePacket(&client, image.data(), packet.data(), static_cast<uint32_t>(packet.size())), kQeltOk);
  return packet;
}

TEST(ProbeImageCutter, ImagesComeWholeAndAcknowledgementsAreSkipped) {
  Bytes stream = probe::StreamAck();
  for (const Bytes& packet : {ImagePacket(kStipImageTypeColor, 3000, 41), ImagePacket(kStipImageTypeDisparity, 70000, 41),
                              probe::StreamAck(), ImagePacket(kStipImageTypeColor, 0, 42)}) {
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    port_probe::ImageCutter cutter;
    std::vector<uint32_t> types;
    std::vector<uint32_t> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      cutter.Add(stream.data() + at, std::min(piece, stream.size() - at), [&](uint32_t t, uint32_t f) {
        types.push_back(t);
        frames.push_back(f);
      });
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{kStipImageTypeColor, kStipImageTypeDisparity, kStipImageTypeColor}))
        << "pieces of " << piece;
    EXPECT_EQ(frames, (std::vector<uint32_t>{41, 41, 42})) << "pieces of " << piece;
  }
  port_probe::ImageCutter short_by_one;
  size_t images = 0;
  short_by_one.Add(stream.data(), stream.size() - 1, [&](uint32_t, uint32_t) { ++images; });
  EXPECT_EQ(images, 2u);  // an image without its last byte is not counted yet
}

TEST(ProbeFrameTally, TheMostReceiversOfOneFrame) {
  port_probe::FrameTally tally;
  uint32_t frame = 7;
  EXPECT_EQ(tally.Most(&frame), 0u);
  EXPECT_EQ(frame, 0u);
  for (uint32_t f = 1; f <= 20; ++f) tally.Note(f);  // one client, every frame
  for (int c = 0; c < 3; ++c) tally.Note(12);         // three more had frame 12
  tally.Note(5);
  EXPECT_EQ(tally.Most(&frame), 4u);
  EXPECT_EQ(frame, 12u);
}

}  // namespace
