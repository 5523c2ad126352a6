// Test-only: a TSA behind the scripted peer that keeps a volume of data sets
// in memory. Scans return the data sets whose names start with the scanned
// path, backups read their bytes, restores write new data sets into the volume
// by the name they were opened with. Every request is answered by a handler,
// so a whole capture or restore runs against it; faults make the Nth call of
// a function answer a chosen code.
#ifndef KX_DATASET_CAPTURE_TESTING_H_
#define KX_DATASET_CAPTURE_TESTING_H_

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/capture.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "requester/requester.h"
#include "requester/test_peer.h"
#include "runlog/operator_testing.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"
#include "tests/support/tempdir.h"

namespace dstest {

using reqtest::Code;
using reqtest::U16;
using reqtest::U32;

class FakeTsa {
 public:
  struct DataSet {
    std::string name;
    uint32_t name_space = 0;
    bool parent = false;
    std::string bytes;
  };
  // A restore as the TSA saw it: the name opened (empty without a name
  // list), the parent handle given and the bytes written.
  struct Restored {
    std::string name;
    uint32_t parent = 0;
    uint32_t handle = 0;
    std::string bytes;
  };
  struct Fault {
    uint16_t function;
    int nth;  // 1 = the first call of the function
    int32_t code;
  };

  // Request functions.
  static constexpr uint16_t kLogIn = 0, kLogOut = 1, kScanBegin = 2, kScanNext = 3, kOpenBackup = 6,
                            kOpenRestore = 7, kReadStep = 10, kWriteStep = 11, kCodeText = 16,
                            kParseName = 23, kNameSpaceInfo = 26, kClose = 27,
                            kReleaseRead = 0xF003, kWriteData = 0xF002, kKey = 0xF004,
                            kAttach = 0xF008;

  std::vector<DataSet> volume;     // in scan order
  std::vector<Restored> restored;  // in the order the restores were opened
  std::vector<Fault> faults;
  std::map<uint16_t, int> calls;     // function -> calls so far
  std::vector<std::string> log_ins;  // "TARGET/USER" of every log-in
  std::string scan_control;          // as the last scan begin sent it
  std::map<int32_t, std::string> code_texts;
  // Answer of a write step, by the name the data set was opened with.
  std::map<std::string, int32_t> write_answers;

  void Add(const std::string& name, const std::string& bytes, bool parent = false,
           uint32_t name_space = 0) {
    volume.push_back({name, name_space, parent, bytes});
  }
  DataSet* Find(const std::string& name) {
    for (DataSet& d : volume) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }

  transport::ScriptedPeer::Reply operator()(const transport::ScriptedPeer::Request& r) {
    return {Answer(r.bytes), false};
  }

  // Makes `peer` answer every request from `tsa`.
  static void Serve(transport::ScriptedPeer& peer, const std::shared_ptr<FakeTsa>& tsa) {
    peer.SetHandler([tsa](const transport::ScriptedPeer::Request& r) { return (*tsa)(r); });
  }

 private:
  struct Scan {
    std::vector<size_t> matches;
    size_t at = 0;
  };
  struct Open {
    bool backup = true;
    size_t index = 0;     // backup: volume index
    size_t position = 0;  // backup: bytes read so far
    size_t restored = 0;  // restore: index in `restored`
  };

  static uint32_t U32At(const std::string& s, size_t off) {
    if (off + 4 > s.size()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[off + i]);
    return v;
  }
  static uint16_t U16At(const std::string& s, size_t off) {
    if (off + 2 > s.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(s[off]) | static_cast<uint8_t>(s[off + 1])
                                                                    << 8);
  }
  // The first name of a name list sent at `off`; *end is where the list ends.
  static std::string ListName(const std::string& s, size_t off, size_t* end) {
    const uint16_t size = U16At(s, off + 2);
    *end = off + (size == 0 ? 4 : size + 2u);
    if (size == 0) return "";
    const size_t entry = off + 6 + static_cast<uint8_t>(s[off + 5]);
    const size_t c = static_cast<uint8_t>(s[entry + 8]);
    const size_t n_at = entry + 9 + 4 * c;
    return s.substr(n_at + 2, U16At(s, n_at));
  }
  static bool StartsWithIgnoringCase(const std::string& name, const std::string& prefix) {
    if (prefix.size() > name.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(name[i])) !=
          std::toupper(static_cast<unsigned char>(prefix[i]))) {
        return false;
      }
    }
    return true;
  }
  // Components start at the name's first character and after every ':',
  // '\' or '/' that has characters after it.
  static std::string Components(const std::string& name) {
    std::vector<uint16_t> starts, separators;
    if (!name.empty()) starts.push_back(0);
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::strchr(":\\/", name[i]) != nullptr) {
        separators.push_back(static_cast<uint16_t>(i));
        if (i + 1 < name.size()) starts.push_back(static_cast<uint16_t>(i + 1));
      }
    }
    std::string out = U16(static_cast<uint16_t>(starts.size()));
    for (uint16_t v : starts) out += U16(v);
    out += U16(static_cast<uint16_t>(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) {
      out += U16(i < separators.size() ? separators[i] : 0xFFFF);
    }
    return out;
  }
  // Scan reply items: sequence, scan information (parent flag at offset 26 of
  // the block, which is byte 22 of the item's bytes), name list.
  std::string ScanItems(uint32_t sequence, bool want_information, const DataSet& d) {
    std::string out = U32(sequence);
    if (want_information) {
      std::string info(32, '\0');
      info[22] = d.parent ? 1 : 0;
      out += U16(static_cast<uint16_t>(info.size() + 2)) + info;
    }
    uint8_t* list = nullptr;
    requester::TXSMPutOneName(&list, d.name_space, 0, 0, ":", "\\", d.name.c_str());
    const uint16_t size = static_cast<uint16_t>(list[2] | list[3] << 8);
    out += std::string(reinterpret_cast<char*>(list) + 2, size);
    requester::TXSMFree(&list);
    return out;
  }

  std::string Answer(const std::string& s) {
    const uint16_t function = U16At(s, 4);
    const int nth = ++calls[function];
    for (const Fault& f : faults) {
      if (f.function == function && f.nth == nth) return Code(f.code);
    }
    switch (function) {
      case kAttach:
        return Code(0) + U32(32768);  // one read step per 30000-byte read
      case kKey:
        return reqtest::KeyReply();
      case kLogIn: {
        const uint16_t t = U16At(s, 6);
        const std::string target = s.substr(8, t ? t - 1u : 0);
        const uint16_t u = U16At(s, 8 + t);
        log_ins.push_back(target + "/" + s.substr(10 + t, u ? u - 1u : 0));
        return Code(0);
      }
      case kLogOut:
        return Code(0);
      case kScanBegin: {
        const bool want = U16At(s, 6) != 0;
        size_t end = 0;
        const std::string path = ListName(s, 8, &end);
        scan_control = s.substr(end, U16At(s, end + 2) + 2u);
        Scan scan;
        for (size_t i = 0; i < volume.size(); ++i) {
          if (StartsWithIgnoringCase(volume[i].name, path)) scan.matches.push_back(i);
        }
        if (scan.matches.empty()) return Code(kNoSuchPath);
        const uint32_t sequence = next_sequence_++;
        scans_[sequence] = scan;
        return Code(0) + ScanItems(sequence, want, volume[scan.matches[0]]);
      }
      case kScanNext: {
        const uint32_t sequence = U32At(s, 6);
        const bool want = U16At(s, 10) != 0;
        Scan& scan = scans_[sequence];
        if (++scan.at >= scan.matches.size()) return Code(requester::kTsaNoMoreDataSets);
        return Code(0) + ScanItems(sequence, want, volume[scan.matches[scan.at]]);
      }
      case kOpenBackup: {
        const Scan& scan = scans_[U32At(s, 6)];
        Open open;
        open.index = scan.matches[scan.at];
        const uint32_t handle = next_handle_++;
        opens_[handle] = open;
        return Code(0) + U32(handle);
      }
      case kReadStep: {
        Open& open = opens_[U32At(s, 6)];
        const std::string& bytes = volume[open.index].bytes;
        const size_t left = bytes.size() - open.position;
        if (left == 0) return Code(requester::kTsaNoMoreData);
        const size_t n = std::min<size_t>(U32At(s, 10), left);
        pending_read_ = bytes.substr(open.position, n);
        open.position += n;
        return Code(0) + U32(static_cast<uint32_t>(n));
      }
      case kReleaseRead:
        return Code(0) + pending_read_;
      case kOpenRestore: {
        Open open;
        open.backup = false;
        size_t end = 0;
        Restored r;
        r.name = ListName(s, 14, &end);
        r.parent = U32At(s, 10);
        r.handle = next_handle_++;
        open.restored = restored.size();
        restored.push_back(r);
        opens_[r.handle] = open;
        return Code(0) + U32(r.handle);
      }
      case kWriteData:
        pending_write_ = s.substr(6);
        return Code(0);
      case kWriteStep: {
        const uint32_t handle = U32At(s, 6);
        auto it = opens_.find(handle);
        if (it == opens_.end() || it->second.backup) return Code(kBadHandle);
        Restored& r = restored[it->second.restored];
        auto answer = write_answers.find(r.name);
        if (answer != write_answers.end()) return Code(answer->second);
        r.bytes += pending_write_;
        return Code(0);
      }
      case kClose: {
        auto it = opens_.find(U32At(s, 6));
        if (it == opens_.end()) return Code(kBadHandle);
        if (!it->second.backup) {
          const Restored& r = restored[it->second.restored];
          if (DataSet* d = Find(r.name)) {
            d->bytes = r.bytes;
          } else {
            Add(r.name, r.bytes, !r.name.empty() && std::strchr(":\\/", r.name.back()));
          }
        }
        opens_.erase(it);
        return Code(0);
      }
      case kCodeText: {
        auto it = code_texts.find(static_cast<int32_t>(U32At(s, 6)));
        const std::string text = it != code_texts.end() ? it->second : "";
        return Code(0) + U16(static_cast<uint16_t>(text.size() + 1)) + text + std::string(1, '\0');
      }
      case kParseName:
        return Code(0) + Components(s.substr(10, s.size() - 11));
      case kNameSpaceInfo:
        return Code(0) + U16(0) + U16(1) + ":" + U16(1) + "\\";
      default:
        return Code(requester::kTxNotSupported);
    }
  }

 public:
  static constexpr int32_t kNoSuchPath = -131095;  // 0xFFFDFFE9
  static constexpr int32_t kBadHandle = -131099;   // 0xFFFDFFE5

 private:
  std::map<uint32_t, Scan> scans_;
  std::map<uint32_t, Open> opens_;
  uint32_t next_sequence_ = 0x100;
  uint32_t next_handle_ = 0x2000;
  std::string pending_read_;
  std::string pending_write_;
};

// The operator of the data set job tests: its error boxes and log sink text.
inline runlog::RecordingOperator& Recorder() {
  static runlog::RecordingOperator recorder;
  return recorder;
}
inline std::vector<runlog::RecordingOperator::Box>& Boxes() { return Recorder().boxes; }
inline std::string& Log() { return Recorder().log; }

// One record of a store as its reader returns it.
struct Record {
  int32_t length;
  std::string name;  // the name the record carried, if any
  uint8_t parent;
  bool operator==(const Record&) const = default;
};

// Fixture: the scripted KVRQ with the fake TSA behind it, a DOS workstation
// for the store files and the run log's lines collected from its sink.
class DataSetJobTest : public reqtest::RequesterTest {
 protected:
  void SetUp() override {
    reqtest::RequesterTest::SetUp();
    dos::StartupError error;
    ASSERT_TRUE(dos::Startup(&error));
    runlog::g_settings = runlog::ShellSettings();
    runlog::g_settings.log_detail_level = 3;
    std::strcpy(runlog::g_settings.user_name, "ADMIN");
    std::strcpy(runlog::g_settings.password, "secret");
    Recorder().Reset();
    runlog::InstallOperator(&Recorder());
    FakeTsa::Serve(peer_, tsa_);
  }
  void TearDown() override {
    peer_.SetHandler(nullptr);
    runlog::InstallOperator(nullptr);
    dos::Shutdown();
    runlog::g_settings = runlog::ShellSettings();
    reqtest::RequesterTest::TearDown();
  }

  // DOS path of a store in the temporary directory.
  std::string Store(const std::string& base) const { return dos::DosPathOfHost(dir_.Sub(base)); }
  int Capture(const std::string& base, const char* path) {
    std::strcpy(dataset::g_store_name, Store(base).c_str());
    return dataset::CaptureOrRestoreDataSets("b", path, "SERVER.TSA.SERVER");
  }
  // Every record of a store, and its data file's bytes.
  std::vector<Record> Records(const std::string& base, std::string* data = nullptr) {
    std::strcpy(dataset::g_store_name, Store(base).c_str());
    EXPECT_EQ(dataset::OpenStore('r'), 0);
    std::vector<Record> out;
    int32_t length = 0;
    uint8_t parent = 0, relative = 0;
    while (const uint8_t* p = dataset::ReadNextRecord(&length, &parent, &relative)) {
      const bool named =
          length != dataset::kBoundaryLength && dataset::CurrentIndexRecord().name_length > 0;
      out.push_back(
          {length, named ? dataset::g_data_set_name : "", length == -1 ? uint8_t{0} : parent});
      if (data != nullptr && length > 0) data->append(reinterpret_cast<const char*>(p), length);
      EXPECT_EQ(relative, 0);  // the capture's scan control asks for no relative names
    }
    dataset::CloseStore();
    return out;
  }
  static std::string Pattern(size_t n, int seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 31 + seed));
    return s;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<FakeTsa> tsa_ = std::make_shared<FakeTsa>();
};

}  // namespace dstest

#endif  // KX_DATASET_CAPTURE_TESTING_H_
