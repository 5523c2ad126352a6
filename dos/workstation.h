// The workstation configuration file named by TX_WORKSTATION: an INI text with
// a [dos] and a [requester] section (see docs/workstation.md). Parsing is pure;
// Startup applies the result.
#ifndef KX_DOS_WORKSTATION_H_
#define KX_DOS_WORKSTATION_H_

#include <string>
#include <vector>

#include "dos/dos.h"

namespace dos {

struct WorkstationConfig {
  int version = 622;
  std::string machine = "IBM_PC";
  struct LocalDrive {
    int drive = -1;        // 0 = A
    std::string host_dir;  // absolute (relative ones are taken from the file's directory)
    unsigned line = 0;
  };
  std::vector<LocalDrive> drives;
  std::string current;  // "X:\DIR", empty when not set
  unsigned current_line = 0;
  bool has_path = false;
  std::string path;
  RequesterConfig requester;
  std::vector<unsigned> password_file_lines;  // per requester.servers entry, 0 = none
};

// Parses the text of `file` (its name is used for messages and to resolve
// relative host paths). On a fault fills *error (file, 1-based line, reason)
// and returns false.
bool ParseWorkstation(const std::string& file, const std::string& text, WorkstationConfig* config,
                      StartupError* error);

}  // namespace dos

#endif  // KX_DOS_WORKSTATION_H_
