// The test content generator: a deterministic pseudo-random byte stream with
// a fixed seed. A fresh generator starts the stream from its first byte, so a
// smaller test file's content is the beginning of a larger one's.
//
// Layout: the stream is a sequence of little-endian 64-bit words; word i is
// Table[i mod kTableWords] ^ Key(i / kTableWords), where the table holds
// kTableWords mixed words of the seed and each 64 KiB stretch has a key of its
// own (also mixed from the seed). So no stretch repeats another, and filling or
// checking a block is one XOR per word, fast enough that a file's speed is the
// disk's.
#ifndef KX_TESTTREE_CONTENT_H_
#define KX_TESTTREE_CONTENT_H_

#include <cstddef>
#include <cstdint>

namespace testtree {

class TestContent {
 public:
  static constexpr size_t kTableWords = 8192;  // 64 KiB

  // Writes the next n bytes of the stream into out.
  void Fill(uint8_t* out, size_t n);
  // True when the n bytes at data are the next n bytes of the stream; the
  // stream moves on by n either way.
  bool Matches(const uint8_t* data, size_t n);
  // Bytes produced so far.
  uint64_t position() const { return position_; }

 private:
  uint64_t position_ = 0;
};

}  // namespace testtree

#endif  // KX_TESTTREE_CONTENT_H_
