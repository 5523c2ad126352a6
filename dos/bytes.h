// Bounds-checked little- and big-endian readers and writers for records in
// byte buffers. A failed read or write consumes nothing and leaves its output
// untouched; every record of the system (message index, store, name lists, wire
// protocol, server records) goes through these, never a cast of a buffer.
#ifndef KX_DOS_BYTES_H_
#define KX_DOS_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace bytes {

// Reads from a fixed span. The reader never owns the bytes.
class Reader {
 public:
  Reader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  size_t position() const { return pos_; }
  const uint8_t* current() const { return p_ + pos_; }

  bool Skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  bool ReadBytes(void* out, size_t n) {
    if (n > remaining()) return false;
    if (n) std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool ReadU8(uint8_t* v) { return ReadBytes(v, 1); }
  bool ReadU16LE(uint16_t* v) { return ReadLE(v, 2); }
  bool ReadU32LE(uint32_t* v) { return ReadLE(v, 4); }
  bool ReadU64LE(uint64_t* v) { return ReadLE(v, 8); }
  bool ReadU16BE(uint16_t* v) { return ReadBE(v, 2); }
  bool ReadU32BE(uint32_t* v) { return ReadBE(v, 4); }
  bool ReadU64BE(uint64_t* v) { return ReadBE(v, 8); }
  bool ReadI32LE(int32_t* v) {
    uint32_t u;
    if (!ReadU32LE(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  // Reads n bytes into a string.
  bool ReadString(size_t n, std::string* s) {
    if (n > remaining()) return false;
    s->assign(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  template <typename T>
  bool ReadLE(T* v, size_t n) {
    if (n > remaining()) return false;
    T out = 0;
    for (size_t i = 0; i < n; ++i) out |= static_cast<T>(p_[pos_ + i]) << (8 * i);
    pos_ += n;
    *v = out;
    return true;
  }
  template <typename T>
  bool ReadBE(T* v, size_t n) {
    if (n > remaining()) return false;
    T out = 0;
    for (size_t i = 0; i < n; ++i) out = static_cast<T>((out << 8) | p_[pos_ + i]);
    pos_ += n;
    *v = out;
    return true;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes into a fixed span; a write that does not fit writes nothing.
class Writer {
 public:
  Writer(void* data, size_t size) : p_(static_cast<uint8_t*>(data)), size_(size) {}

  size_t remaining() const { return size_ - pos_; }
  size_t position() const { return pos_; }

  bool WriteBytes(const void* in, size_t n) {
    if (n > remaining()) return false;
    if (n) std::memcpy(p_ + pos_, in, n);
    pos_ += n;
    return true;
  }
  bool WriteU8(uint8_t v) { return WriteBytes(&v, 1); }
  bool WriteU16LE(uint16_t v) { return WriteLE(v, 2); }
  bool WriteU32LE(uint32_t v) { return WriteLE(v, 4); }
  bool WriteU64LE(uint64_t v) { return WriteLE(v, 8); }
  bool WriteU16BE(uint16_t v) { return WriteBE(v, 2); }
  bool WriteU32BE(uint32_t v) { return WriteBE(v, 4); }
  bool WriteU64BE(uint64_t v) { return WriteBE(v, 8); }

 private:
  bool WriteLE(uint64_t v, size_t n) {
    if (n > remaining()) return false;
    for (size_t i = 0; i < n; ++i) p_[pos_ + i] = static_cast<uint8_t>(v >> (8 * i));
    pos_ += n;
    return true;
  }
  bool WriteBE(uint64_t v, size_t n) {
    if (n > remaining()) return false;
    for (size_t i = 0; i < n; ++i) p_[pos_ + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    pos_ += n;
    return true;
  }

  uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
};

// Appends to a growing string buffer (for building requests and files).
class Builder {
 public:
  std::string& data() { return s_; }
  const std::string& data() const { return s_; }
  void Bytes(const void* in, size_t n) { s_.append(static_cast<const char*>(in), n); }
  void U8(uint8_t v) { s_.push_back(static_cast<char>(v)); }
  void U16LE(uint16_t v) { LE(v, 2); }
  void U32LE(uint32_t v) { LE(v, 4); }
  void U64LE(uint64_t v) { LE(v, 8); }
  void U16BE(uint16_t v) { BE(v, 2); }
  void U32BE(uint32_t v) { BE(v, 4); }

 private:
  void LE(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) s_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void BE(uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) s_.push_back(static_cast<char>(v >> (8 * (n - 1 - i))));
  }
  std::string s_;
};

}  // namespace bytes

#endif  // KX_DOS_BYTES_H_
