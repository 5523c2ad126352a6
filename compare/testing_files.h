// Test-only: a temporary workstation directory for data files, and the run log
// lines captured through the log sink.
#ifndef KX_COMPARE_TESTING_FILES_H_
#define KX_COMPARE_TESTING_FILES_H_

#include <string>
#include <string_view>

#include "dos/dos.h"
#include "runlog/runlog.h"
#include "tests/support/tempdir.h"

namespace sidftest {

inline std::string& CapturedLog() {
  static std::string log;
  return log;
}

inline void CaptureSink(std::string_view text) { CapturedLog().append(text); }

// Starts the DOS layer, captures the run log, and writes data files into a
// fresh directory; Path() gives the DOS path of a file there.
class Files {
 public:
  Files() {
    dos::StartupError error;
    dos::Startup(&error);
    CapturedLog().clear();
    SetLogSink(&CaptureSink);
  }
  ~Files() {
    SetLogSink(nullptr);
    dos::Shutdown();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    testsupport::WriteHostFile(dir_.Sub(name), bytes);
    return Path(name);
  }
  std::string Path(const std::string& name) const { return dos::DosPathOfHost(dir_.Sub(name)); }
  std::string HostPath(const std::string& name) const { return dir_.Sub(name); }
  const std::string& log() const { return CapturedLog(); }
  void ClearLog() { CapturedLog().clear(); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace sidftest

#endif  // KX_COMPARE_TESTING_FILES_H_
