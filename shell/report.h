// Reports of a batch run for machines: a JSON report (its schema is in
// docs/report.md) and a JUnit XML report with one test case per category and
// check, so that CI systems show the differences. Both are made from one
// record of the run, written also after a run that failed or could not be
// carried out.
#ifndef KX_SHELL_REPORT_H_
#define KX_SHELL_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct ReportedDifference {
  std::string kind;      // "missing", "content", "attributes", ... (the run record's ids)
  std::string phase;     // "build", "check_after_backup", "check_after_restore"
  std::string category;  // "test-files", ... ("" when no category was being checked)
  std::string path;      // DOS path (code page 437)
  std::string field;
  std::string expected;
  std::string found;
  uint32_t line = 0;  // line of the definition file; 0: none
};

// One category's check in one phase: a JUnit test case.
struct ReportedCheck {
  std::string category;        // "test-files", ...
  std::string category_label;  // "Test files" (code page 437)
  std::string phase;           // as ReportedDifference::phase
  double seconds = 0;
  std::vector<size_t> differences;  // indices into BatchReport::differences
};

struct BatchReport {
  std::string product;             // code page 437
  std::string kelvadex_version;    // "1.00"
  std::string target_kind;         // "local" or "server"
  std::string target_version;      // "DOS v6.22", "Tessara File Server v3.12"
  std::string test_directory;      // "C:\K1", "FS1\SYS:K1"
  std::string definition_file;
  std::vector<std::string> categories;  // the ids of the categories of the run
  std::string verdict;             // "passed", "failed", "could not run"
  int exit_status = 2;
  std::string reason;              // why the run could not be carried out
  std::string ending;              // the closing line's id ("passed", ...); "": none
  std::string closing_line;        // the run log's closing line (code page 437)
  std::string started;             // "2026-12-22T11:40:03Z"
  double seconds = 0;              // the whole run
  std::vector<ReportedDifference> differences;
  std::vector<std::pair<std::string, uint32_t>> counts;       // every kind, in order
  std::vector<std::pair<std::string, double>> phase_seconds;  // the phases that ran
  std::vector<ReportedCheck> checks;
};

// The JSON report (UTF-8; code page 437 texts converted).
std::string ReportJson(const BatchReport& report);

// The JUnit XML report: one <testsuite> of the run, a <testcase> per check
// (a <failure> listing its differences when it found any), and for a run that
// could not be carried out a test case "run" with an <error> saying why.
std::string ReportJUnit(const BatchReport& report);

}  // namespace shell

#endif  // KX_SHELL_REPORT_H_
