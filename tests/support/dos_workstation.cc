/*
 * Construction moves the whole process into the temporary directory just long enough for
 * dos::Startup to run there.
 */
#include "tests/support/dos_workstation.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dos/dos.h"

namespace testsupport {

DosWorkstation::DosWorkstation() {
  // Startup takes C: from the host's current directory, read once.
  char saved[4096];
  if (getcwd(saved, sizeof saved) == nullptr) throw std::runtime_error("getcwd failed");
  if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
  unsetenv("TX_WORKSTATION");
  dos::StartupError error;
  bool ok = dos::Startup(&error);
  // Going back comes before the test of ok, so that a failed startup also leaves the process in
  // its old directory.
  if (chdir(saved) != 0) throw std::runtime_error("chdir back failed");
  if (!ok) throw std::runtime_error("dos::Startup failed: " + error.reason);
}

DosWorkstation::~DosWorkstation() { dos::Shutdown(); }

}  // namespace testsupport
