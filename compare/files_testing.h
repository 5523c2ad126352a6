// Test-only: a temporary workstation directory for data files, and the run log
// lines and error boxes captured by a recording operator.
#ifndef KX_COMPARE_FILES_TESTING_H_
#define KX_COMPARE_FILES_TESTING_H_

#include <string>
#include <string_view>

#include "dos/dos.h"
#include "runlog/operator_testing.h"
#include "tests/support/tempdir.h"

namespace sidftest {

// Starts the DOS layer, installs a recording operator (the run log's lines and
// the error boxes), and writes data files into a fresh directory; Path() gives
// the DOS path of a file there.
class Files {
 public:
  Files() {
    dos::StartupError error;
    dos::Startup(&error);
  }
  ~Files() { dos::Shutdown(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    testsupport::WriteHostFile(dir_.Sub(name), bytes);
    return Path(name);
  }
  std::string Path(const std::string& name) const { return dos::DosPathOfHost(dir_.Sub(name)); }
  std::string HostPath(const std::string& name) const { return dir_.Sub(name); }
  const std::string& log() const { return recorder_.log; }
  void ClearLog() { recorder_.log.clear(); }
  runlog::RecordingOperator& recorder() { return recorder_; }

 private:
  runlog::ScopedRecordingOperator recorder_;
  testsupport::TempDir dir_;
};

}  // namespace sidftest

#endif  // KX_COMPARE_FILES_TESTING_H_
