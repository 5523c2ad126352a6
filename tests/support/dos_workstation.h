// A DOS workstation on a fresh temporary directory for one test: C: is the
// directory (current, at "\"), Z: is the host root, and dos::Startup has run
// with no workstation file. The DOS layer is shut down when the object goes
// out of scope.
#ifndef KX_TESTS_SUPPORT_DOS_WORKSTATION_H_
#define KX_TESTS_SUPPORT_DOS_WORKSTATION_H_

#include <string>

#include "tests/support/tempdir.h"

namespace testsupport {

class DosWorkstation {
 public:
  DosWorkstation();
  ~DosWorkstation();
  DosWorkstation(const DosWorkstation&) = delete;
  DosWorkstation& operator=(const DosWorkstation&) = delete;

  // Host directory of drive C:.
  const std::string& root() const { return dir_.path(); }
  // Host path of a path relative to C:\ ("A/B.TXT").
  std::string Host(const std::string& relative) const { return dir_.Sub(relative); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_DOS_WORKSTATION_H_
