// Reading back the SIDF data sets the TSA is given for restore: a push parser
// fed with the bytes of one data set as they arrive, in pieces of any size.
// It understands every field form (filler, one- to four-byte FIDs, fixed and
// variable sizes) and takes from the data set the fields sidf_writer.h
// writes; other fields are passed over. The raw bytes of the data stream go
// to the sink as they come, so a data set is never held whole.
#ifndef KX_SERVER_SIDF_PARSER_H_
#define KX_SERVER_SIDF_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/sidf_writer.h"

namespace tsa {

// Where the parsed data set goes. Calls come in this order: Begin once (at
// the DATA STREAM HEADER of a file, or at the trailer of a directory), Data
// for the stream bytes, End once at the trailer with the final metadata.
// A false return stops the parser with kParseRefused.
class DataSetSink {
 public:
  virtual ~DataSetSink() = default;
  virtual bool Begin(const std::string& name, const DataSetMetadata& m) = 0;
  virtual bool Data(const uint8_t* p, size_t n) = 0;
  virtual bool End(const DataSetMetadata& m) = 0;
};

enum ParseResult : int {
  kParseOk = 0,
  kParseMalformed = 1,  // the bytes are not a data set of this layout
  kParseRefused = 2,    // the sink failed
};

// One decoded field header. Pure: never reads p[n] or beyond.
struct SidfField {
  uint32_t fid = 0;
  uint32_t header_length = 0;  // filler, FID and size bytes
  uint64_t data_size = 0;
  bool data_in_size_byte = false;  // a size byte 0xC0-0xFF is the data itself
};
// Returns true with *f filled when p[0..n) holds the whole header of the
// field at p; false when more bytes are needed.
bool DecodeFieldHeader(const uint8_t* p, size_t n, SidfField* f);

class SidfParser {
 public:
  // Largest field (other than the data stream) the parser buffers.
  static constexpr size_t kMaxField = 4096;

  // Feeds the next bytes. After an error every later call returns it again.
  int Feed(const uint8_t* p, size_t n, DataSetSink* sink);
  // True once the trailer has been read.
  bool done() const { return state_ == State::kDone; }
  const std::string& name() const { return name_; }
  const DataSetMetadata& metadata() const { return meta_; }

 private:
  enum class State { kFields, kStream, kDone, kFailed };
  int Fail(int r) {
    state_ = State::kFailed;
    error_ = r;
    return r;
  }
  // Takes one whole field: `data` of `size` bytes.
  int TakeField(const SidfField& f, const uint8_t* data, size_t size, DataSetSink* sink);

  State state_ = State::kFields;
  int error_ = kParseOk;
  std::string pending_;       // bytes of the field being assembled
  uint64_t skip_ = 0;         // data bytes of an ignored large field still to pass
  uint64_t stream_left_ = 0;  // raw stream bytes still to come
  bool have_header_ = false;
  bool have_size_ = false;
  bool begun_ = false;
  std::string name_;
  DataSetMetadata meta_;
};

}  // namespace tsa

#endif  // KX_SERVER_SIDF_PARSER_H_
