// Running a program to its end: its exit status and what it wrote on
// standard output and standard error, for end-to-end tests of command lines.
#ifndef KX_TESTS_SUPPORT_PROGRAM_RUN_H_
#define KX_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal; -1 when it could not run or was killed at the limit
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `args` (args[0] is the program's path) in the host directory `dir`
// with this process's environment and `env` (an empty value unsets a
// variable), standard input from /dev/null. A program still running after
// `timeout_ms` is killed. With a `file_size_limit`, files it (and every
// program it starts) writes may not grow past that many bytes
// (LimitFileSize, tests/support/script_session.h).
ProgramResult RunToEnd(const std::vector<std::string>& args, const std::string& dir,
                       const std::map<std::string, std::string>& env = {},
                       int timeout_ms = 180000, uint64_t file_size_limit = 0);

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_PROGRAM_RUN_H_
