// The batched round of one data set (reads, close, next scan step) against
// the same round made of the single calls: the same requests in the same
// order, the same results and chunks, in fewer transport sends; failures in
// the middle of the batch included.
#include <algorithm>
#include <memory>

#include "requester/test_peer.h"

namespace {

using namespace reqtest;

using Reply = transport::ScriptedPeer::Reply;
using PeerRequest = transport::ScriptedPeer::Request;

constexpr int32_t kNoMoreData = -131118;
constexpr int32_t kIoError = -131144;
constexpr uint32_t kHandle = 0x77;
constexpr uint32_t kChunk = 30000;

std::string Read8192() { return Request(10, U32(kHandle) + U32(8192)); }


// A TSA serving one data set of `size` bytes, its close and the scan's next
// step, with failures where a case puts them.
struct Script {
  const char* name;
  size_t size;
  int failing_read = -1;      // index of the read step answered kIoError
  int failing_release = -1;   // index of the release answered -65538
  int over_announcing = -1;   // index of the read step announcing a byte more than asked
  int refused_chunk = -1;     // index of the chunk the taker refuses
  int32_t close_code = 0;
  int32_t scan_code = 0;
  // Requests the batch had sent, after the single calls' last release,
  // before the failure stopped it; the single calls do not send them.
  std::vector<std::string> sent_ahead = {};
  int32_t read;
  std::vector<uint32_t> chunks;
};

struct ScriptedTsa {
  explicit ScriptedTsa(const Script& s) : script(s) {
    for (size_t i = 0; i < s.size; ++i) data.push_back(static_cast<char>(i * 7 + i / 251));
  }
  Reply operator()(const PeerRequest& r) {
    switch (FunctionOf(r.bytes)) {
      case 10: {
        const int index = reads++;
        const uint32_t n = U32At(r.bytes, 10);
        if (index == script.failing_read) return Reply{Code(kIoError), false};
        if (index == script.over_announcing) return Reply{Code(0) + U32(n + 1), false};
        if (pos == data.size()) return Reply{Code(kNoMoreData), false};
        pending = std::min<uint32_t>(n, static_cast<uint32_t>(data.size() - pos));
        return Reply{Code(0) + U32(pending), false};
      }
      case 0xF003: {
        if (releases++ == script.failing_release) return Reply{Code(-65538), false};
        std::string out = Code(0) + data.substr(pos, pending);
        pos += pending;
        return Reply{out, false};
      }
      case 27:
        return Reply{Code(script.close_code), false};
      case 3:
        if (script.scan_code != 0) return Reply{Code(script.scan_code), false};
        return Reply{Code(0) + U32(42) + U16(6) + "name", false};
      default:
        return Reply{Code(-65541), false};
    }
  }
  Script script;
  std::string data;
  size_t pos = 0;
  uint32_t pending = 0;
  int reads = 0, releases = 0;
};

struct Outcome {
  requester::BackupRound round;
  std::vector<std::string> chunks;  // as taken
  std::vector<std::string> requests;
  size_t sends = 0;
  uint32_t sequence = 0;
  std::string names;  // the block's bytes after its size word
};

struct Taker {
  int refused_chunk;
  std::vector<std::string> chunks;
  static bool Take(void* context, const uint8_t* data, uint32_t n) {
    auto* t = static_cast<Taker*>(context);
    t->chunks.emplace_back(reinterpret_cast<const char*>(data), n);
    return static_cast<int>(t->chunks.size()) - 1 != t->refused_chunk;
  }
};

requester::RemoteOperation g_read = nullptr;

class BackupRoundTest : public RequesterTest {
 protected:
  Outcome Run(const Script& script, bool single_calls) {
    Reset();
    const uint32_t h = OpenLoggedIn(8192);
    if (single_calls) {
      // Another operation in slot 10 (doing what the library's does) makes
      // the round fall back to the single calls.
      requester::OperationEntry* e = requester::MutableOperationForTesting(10);
      g_read = e->operation;
      e->operation = [](requester::ConnectionRecord* r, void* a) { return g_read(r, a); };
    }
    auto tsa = std::make_shared<ScriptedTsa>(script);
    peer_.SetHandler([tsa](const PeerRequest& r) { return (*tsa)(r); });
    const size_t before = peer_.Requests().size();
    Outcome out;
    Taker taker{script.refused_chunk, {}};
    std::vector<uint8_t> buffer(kChunk);
    uint32_t data_set = kHandle;
    out.sequence = 41;
    uint8_t* names = nullptr;
    transport::StartSendTrace();
    out.round = requester::ReadCloseAndScanNext(h, &data_set, kChunk, buffer.data(), Taker::Take,
                                                &taker, &out.sequence, nullptr, &names);
    out.sends = transport::TakeSendTrace().size();
    EXPECT_EQ(data_set, 0u);
    out.chunks = taker.chunks;
    out.requests = Seen(before);
    if (names) out.names.assign(reinterpret_cast<const char*>(names) + 2, 6);
    requester::TXSMFree(&names);
    peer_.SetHandler(nullptr);
    return out;
  }
};

TEST_F(BackupRoundTest, SendsWhatTheSingleCallsSendAndGivesTheirResults) {
  // Steps of at most 8192 bytes, chunks of 30000.
  const Script scripts[] = {
      {.name = "one short step", .size = 100, .read = 0, .chunks = {100}},
      {.name = "two chunks and a short one", .size = 70000, .read = 0,
       .chunks = {30000, 30000, 10000}},
      {.name = "ends on a chunk's end", .size = 60000, .read = 0, .chunks = {30000, 30000}},
      {.name = "empty", .size = 0, .read = 0, .chunks = {}},
      {.name = "read fails in the second chunk", .size = 70000, .failing_read = 5,
       .read = kIoError, .chunks = {30000}},
      {.name = "more announced than asked", .size = 70000, .over_announcing = 2,
       .read = -65540, .chunks = {}},
      {.name = "release of the last step fails", .size = 100, .failing_release = 0,
       .read = -65538, .chunks = {}},
      {.name = "release of a full step fails", .size = 70000, .failing_release = 1,
       .sent_ahead = {Read8192()}, .read = -65538, .chunks = {}},
      {.name = "the store refuses a full chunk", .size = 70000, .refused_chunk = 0,
       .sent_ahead = {Read8192(), Request(0xF003), Read8192()}, .read = 0, .chunks = {30000}},
      {.name = "the store refuses a full chunk before a short one", .size = 35000,
       .refused_chunk = 0, .sent_ahead = {Read8192(), Request(0xF003)},
       .read = 0, .chunks = {30000}},
      {.name = "the store refuses the last chunk", .size = 100, .refused_chunk = 0, .read = 0,
       .chunks = {100}},
      {.name = "close fails, scan complete", .size = 100, .close_code = kIoError,
       .scan_code = -131119, .read = 0, .chunks = {100}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    const Outcome batched = Run(s, false);
    const Outcome single = Run(s, true);
    EXPECT_EQ(batched.round.read, s.read);
    EXPECT_EQ(batched.round.read, single.round.read);
    EXPECT_EQ(batched.round.taken, s.refused_chunk < 0);
    EXPECT_EQ(batched.round.taken, single.round.taken);
    EXPECT_EQ(batched.round.close, s.close_code);
    EXPECT_EQ(batched.round.close, single.round.close);
    EXPECT_EQ(batched.round.scan, s.scan_code);
    EXPECT_EQ(batched.round.scan, single.round.scan);
    EXPECT_EQ(batched.sequence, single.sequence);
    EXPECT_EQ(batched.sequence, s.scan_code == 0 ? 42u : 41u);
    EXPECT_EQ(batched.names, single.names);
    ASSERT_EQ(batched.chunks, single.chunks);
    std::vector<uint32_t> sizes;
    for (const std::string& c : batched.chunks) sizes.push_back(static_cast<uint32_t>(c.size()));
    EXPECT_EQ(sizes, s.chunks);
    const ScriptedTsa data(s);
    std::string taken;
    for (const std::string& c : batched.chunks) taken += c;
    EXPECT_EQ(taken, data.data.substr(0, taken.size()));

    std::vector<std::string> expected = single.requests;
    auto release = std::find(expected.rbegin(), expected.rend(), Request(0xF003));
    if (!s.sent_ahead.empty()) {
      ASSERT_NE(release, expected.rend());
      expected.insert(release.base(), s.sent_ahead.begin(), s.sent_ahead.end());
    }
    EXPECT_EQ(batched.requests, expected);
    EXPECT_LT(batched.sends, single.sends);
  }
}

}  // namespace
