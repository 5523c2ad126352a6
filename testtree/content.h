// The test content generator: a deterministic pseudo-random byte stream with
// a fixed seed. A fresh generator starts the stream from its first byte, so a
// smaller test file's content is the beginning of a larger one's. Byte k of
// the stream is byte (k mod 8) (little-endian) of Mix(kSeed + (k / 8) * kStep),
// a counter-based mix, so blocks are filled a word at a time.
#ifndef KX_TESTTREE_CONTENT_H_
#define KX_TESTTREE_CONTENT_H_

#include <cstddef>
#include <cstdint>

class TestContent {
 public:
  // Writes the next n bytes of the stream into out.
  void Fill(uint8_t* out, size_t n);
  // Bytes produced so far.
  uint64_t position() const { return position_; }

 private:
  uint64_t position_ = 0;
};

#endif  // KX_TESTTREE_CONTENT_H_
