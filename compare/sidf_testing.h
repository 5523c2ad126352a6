// Test-only: builds small SIDF streams byte by byte, for the reader's and the
// comparison's tests and fuzz seeds. The system itself never writes SIDF.
#ifndef KX_COMPARE_SIDF_TESTING_H_
#define KX_COMPARE_SIDF_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace sidftest {

inline std::string Le(uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

class Stream {
 public:
  const std::string& bytes() const { return s_; }
  size_t size() const { return s_.size(); }

  // The FID's bytes, most significant first, in as few bytes as its value needs.
  Stream& Fid(uint32_t fid) {
    int n = fid > 0xFFFFFF ? 4 : fid > 0xFFFF ? 3 : fid > 0xFF ? 2 : 1;
    for (int i = n - 1; i >= 0; --i) s_.push_back(static_cast<char>(fid >> (8 * i)));
    return *this;
  }
  Stream& Raw(std::string_view b) {
    s_.append(b);
    return *this;
  }
  Stream& Filler(int n) {
    s_.append(static_cast<size_t>(n), '\0');
    return *this;
  }
  // A variable-size field; the size in one byte below 0x80, otherwise in
  // `wide` size bytes (1, 2, 4 or 8) after a 0x80-0x83 byte.
  Stream& Field(uint32_t fid, std::string_view data, int wide = 0) {
    Fid(fid);
    if (wide == 0 && data.size() < 0x80) {
      s_.push_back(static_cast<char>(data.size()));
    } else {
      if (wide == 0) wide = data.size() <= 0xFF ? 1 : data.size() <= 0xFFFF ? 2 : 4;
      const int code = wide == 1 ? 0 : wide == 2 ? 1 : wide == 4 ? 2 : 3;
      s_.push_back(static_cast<char>(0x80 | code));
      s_.append(Le(data.size(), wide));
    }
    s_.append(data);
    return *this;
  }
  // A fixed-size field: the FID says the size, no size bytes.
  Stream& Fixed(uint32_t fid, std::string_view data) {
    Fid(fid);
    s_.append(data);
    return *this;
  }
  Stream& Empty(uint32_t fid) { return Field(fid, ""); }
  Stream& Integer(uint32_t fid, uint32_t value, int width = 4) {
    return Field(fid, Le(value, width));
  }

  // Data set pieces.
  Stream& NameSpace(uint8_t ns) { return Field(0x11, std::string(1, static_cast<char>(ns))); }
  Stream& PathName(std::string_view name) { return Field(0x12, name); }
  Stream& FileTrailer() { return Empty(0x0F); }
  // DATA STREAM SIZE, DATA STREAM HEADER, then the raw bytes.
  Stream& DataStream(std::string_view raw) {
    Integer(0x20, static_cast<uint32_t>(raw.size()));
    Empty(0x1D);
    return Raw(raw);
  }
  // A file data set: NAME SPACE TYPE, PATH NAME, FILE HEADER, `body`, a data
  // stream when `stream` is given, FILE TRAILER.
  Stream& File(std::string_view name, uint8_t ns, const std::string& body,
               std::string_view stream = {}, bool with_stream = false) {
    NameSpace(ns);
    PathName(name);
    Empty(0x0E);
    Raw(body);
    if (with_stream) DataStream(stream);
    return FileTrailer();
  }

 private:
  std::string s_;
};

}  // namespace sidftest

#endif  // KX_COMPARE_SIDF_TESTING_H_
