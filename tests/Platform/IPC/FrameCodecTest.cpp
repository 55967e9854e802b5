// The frame format: round trips, arrival in pieces, the size cap, and what a damaged
// frame does (ends the stream, or only marks the frame malformed).
#include <fcntl.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "Platform/IPC/FrameCodec.h"
#include "tests/Platform/IPC/fuzz/FrameFuzzBody.h"

namespace parlix::platform {
namespace {

Endpoint makeEndpoint() {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);
  return Endpoint(UniqueFd(pair[0]));
}

// Decodes an encoded frame as the receiving side would, handles passed along.
Frame roundTrip(const Frame& frame) {
  EncodedFrame encoded = encodeFrame(frame);
  FrameReader reader;
  for (const auto& e : encoded.handles) reader.addHandle(UniqueFd(::fcntl(e.doorDescriptor(), F_DUPFD_CLOEXEC, 0)));
  auto space = reader.writable(encoded.bytes.size());
  std::copy(encoded.bytes.begin(), encoded.bytes.end(), space.begin());
  reader.commit(encoded.bytes.size());
  auto decoded = reader.next();
  EXPECT_TRUE(decoded.has_value());
  EXPECT_FALSE(reader.next().has_value());
  return decoded ? std::move(*decoded) : Frame{};
}

TEST(FrameCodecTest, EveryValueKindSurvivesARoundTrip) {
  Frame call{FrameKind::call, 77, "recognize", {}, {}, {}};
  call.values = {std::monostate{}, true, std::int32_t{-5}, std::int64_t{1} << 40, std::string("流 id"),
                 Bytes{0, 1, 255}, Bytes{}, std::vector<std::string>{"a", "", "c"}, makeEndpoint()};
  const Frame back = roundTrip(call);
  EXPECT_TRUE(back.malformed.empty()) << back.malformed;
  EXPECT_TRUE(test::sameFrame(call, back));
  ASSERT_EQ(back.values.size(), call.values.size());
  // Present but empty bytes stay distinct from null.
  EXPECT_EQ(kindOf(back.values[6]), ValueKind::bytes);
  EXPECT_EQ(kindOf(back.values[0]), ValueKind::null);
  EXPECT_TRUE(std::get<Endpoint>(back.values[8]).isValid());

  Frame error{FrameKind::error, 9, {}, {}, {"com.tovan.parlix.shared", 2001, "Stream not found: s", "why", "how"}, {}};
  EXPECT_TRUE(test::sameFrame(error, roundTrip(error)));
  Frame oneWay{FrameKind::oneWay, 0, "setLocalMLXASRWorkActive:", {false}, {}, {}};
  EXPECT_TRUE(test::sameFrame(oneWay, roundTrip(oneWay)));
}

TEST(FrameCodecTest, ReaderCutsFramesFromAnyArrivalPattern) {
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 3; ++i) {
    auto bytes = encodeFrame(Frame{FrameKind::reply, static_cast<std::uint64_t>(i), {}, {Bytes(5000, i)}, {}, {}}).bytes;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<std::uint64_t> ids;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      auto space = reader.writable(n);
      std::copy_n(stream.begin() + at, n, space.begin());
      reader.commit(n);
      while (auto f = reader.next()) {
        EXPECT_EQ(std::get<Bytes>(f->values.at(0)).size(), 5000u);
        ids.push_back(f->id);
      }
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(reader.bufferedBytes(), 0u);
  }
}

TEST(FrameCodecTest, SizeCapIsEnforcedOnBothSides) {
  Frame big{FrameKind::call, 1, "echo", {Bytes(2000, 1)}, {}, {}};
  try {
    encodeFrame(big, 1024);
    FAIL() << "no error";
  } catch (const IpcFailure& e) {
    EXPECT_EQ(e.error().domain, IpcError::kLocalDomain);
    EXPECT_EQ(e.error().code, IpcError::kMessageTooLarge);
    EXPECT_NE(e.error().description.find("exceeds the limit of 1024 bytes"), std::string::npos);
  }
  // A receiver refuses the length prefix before waiting for the body.
  const auto bytes = encodeFrame(big).bytes;
  FrameReader reader(1024);
  auto space = reader.writable(16);
  std::copy_n(bytes.begin(), 16, space.begin());
  reader.commit(16);
  EXPECT_THROW(reader.next(), FrameError);
}

// The encoder leaves large payloads where they lie: whatever part of the frame is still to
// be written, gathered or copied from any offset, must be the same bytes.
TEST(FrameCodecTest, AFrameWrittenInPartsFromAnyOffsetIsTheSameBytes) {
  const Bytes large(3000, 7);
  const std::string longText(FrameEncoder::kExternalPayloadBytes, 'x');
  const std::vector<Value> values{std::string("s"), large, true, longText, std::int64_t{9}, Bytes{1, 2}};
  const auto whole = encodeFrame(Frame{FrameKind::call, 5, "pushAudioRaw", values, {}, {}}).bytes;

  FrameEncoder encoder;
  encoder.encode(FrameKind::call, 0, "pushAudioRaw", values, kDefaultMaxFrameBytes);
  encoder.setId(5);
  ASSERT_EQ(encoder.size(), whole.size());
  const std::size_t header = kFrameLengthBytes + 2 + 8 + 1 + 12 + 2 + 1 + 4 + 1 + 1 + 4;  // up to the large payload
  for (std::size_t offset : {std::size_t{0}, std::size_t{1}, kFrameIdOffset + 3, header, header + 1,
                             header + large.size(), whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(offset);
    const std::vector<std::uint8_t> expected(whole.begin() + static_cast<std::ptrdiff_t>(offset), whole.end());
    std::vector<std::uint8_t> copied{0xEE};
    encoder.appendTo(copied, offset);
    EXPECT_EQ(std::vector<std::uint8_t>(copied.begin() + 1, copied.end()), expected);
    // Gathered a few buffers at a time, as a write that the socket takes in parts.
    std::vector<std::uint8_t> gathered;
    for (std::size_t at = offset; at < whole.size();) {
      iovec iov[2];
      const std::size_t n = encoder.gather(at, iov, 2);
      ASSERT_GT(n, 0u);
      for (std::size_t i = 0; i < n; ++i) {
        const auto* p = static_cast<const std::uint8_t*>(iov[i].iov_base);
        gathered.insert(gathered.end(), p, p + iov[i].iov_len);
        at += iov[i].iov_len;
      }
    }
    EXPECT_EQ(gathered, expected);
  }
}

// A frame body built by hand: kind, handle count, id, then whatever follows.
std::vector<std::uint8_t> body(std::uint8_t kind, std::uint8_t handles, std::vector<std::uint8_t> rest) {
  std::vector<std::uint8_t> b{kind, handles, 1, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(FrameCodecTest, DamagedFramesEndTheStreamOrAreMarkedMalformed) {
  const std::vector<std::uint8_t> name{1, 'm'};  // method "m"
  auto withName = [&](std::vector<std::uint8_t> values) {
    std::vector<std::uint8_t> r = name;
    r.insert(r.end(), values.begin(), values.end());
    return body(1, 0, r);
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> body;
    bool fatal;
    std::size_t handles;
  } kCases[] = {
      {"too short", {1, 0, 1}, true, 0},
      {"unknown kind", body(9, 0, {}), true, 0},
      {"too many handles", body(3, 9, {0, 0}), true, 0},
      {"handles that did not arrive", body(3, 1, {0, 0}), true, 0},
      {"cut method name", body(1, 0, {5, 'a'}), true, 0},
      {"unknown value tag", withName({1, 0, 42}), false, 0},
      {"boolean 2", withName({1, 0, 1, 2}), false, 0},
      {"string longer than the frame", withName({1, 0, 4, 0xFF, 0xFF, 0, 0, 'x'}), false, 0},
      {"array count beyond the frame", withName({1, 0, 6, 0xFF, 0xFF, 0xFF, 0x0F}), false, 0},
      {"bytes after the last value", withName({0, 0, 7}), false, 0},
      {"endpoint without handle", withName({1, 0, 7}), false, 0},
      {"handle without endpoint", body(3, 1, {0, 0}), false, 1},
      {"cut error texts", body(4, 0, {3, 0, 0, 0, 'a'}), false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::deque<UniqueFd> handles;
    for (std::size_t i = 0; i < c.handles; ++i) handles.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (c.fatal) {
      EXPECT_THROW(decodeFrameBody(c.body, handles), FrameError);
    } else {
      const Frame f = decodeFrameBody(c.body, handles);
      EXPECT_FALSE(f.malformed.empty());
      EXPECT_TRUE(f.values.empty());
      EXPECT_EQ(f.id, 1u);  // still answerable
    }
  }
}

#ifndef IPC_CORPUS_DIR
#error "IPC_CORPUS_DIR names the seed corpus of the frame decoder"
#endif

// Every seed of the fuzz corpus, and a fixed set of mutations of each, through the
// decoder: none may crash, and whatever decodes cleanly must re-encode to itself.
TEST(FrameCodecTest, CorpusReplaysWithoutFault) {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(IPC_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(seeds.size(), 8u);
  std::mt19937 random(12345);
  for (const auto& seed : seeds) {
    test::fuzzFrameDecoder(seed.data(), seed.size());
    for (int i = 0; i < 300; ++i) {
      auto input = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const std::size_t at = random() % input.size();
        switch (random() % 4) {
          case 0: input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
          case 1: input[at] = static_cast<std::uint8_t>(random()); break;
          case 2: input.resize(at); break;
          case 3: input.insert(input.begin() + at, static_cast<std::uint8_t>(random())); break;
        }
      }
      test::fuzzFrameDecoder(input.data(), input.size());
    }
  }
}

}  // namespace
}  // namespace parlix::platform
