// Verifying the test tree of one section of the test definition file: every
// item exists, test files have their length, size header and content, and
// attribute words (and on a server target the metadata) match the entries.
#ifndef KX_TESTTREE_VERIFY_H_
#define KX_TESTTREE_VERIFY_H_

#include <cstdint>
#include <string>

namespace testtree {

struct TreeEntry;

// Options of CheckFileContent.
constexpr unsigned kSkipContent = 0x4;  // sparse file: length and header only

// Checks every entry of `section`; each difference is logged (level 2, or
// level 1 for a replaced held-open file in pass 512) and the step goes on.
// Returns 1 ("Test files verified.\n"), 0 (at least one entry failed; the
// failure line is logged) or 309 (Escape, no verdict line).
int VerifyStep(int slot, const char* section, uint16_t pass);

// Reports (level 2, message 701, a difference of kind kUnnamed) every entry
// below the test directory whose host name no DOS name can be, so that the
// target leaves it out of its listings; returns how many there are. Links
// are not followed.
int ReportUnnamedEntries();
// Reports one such entry of directory `dir` (a DOS path from the drive's
// root, "\K1\DIR1") by its escaped host name; nothing when the run has
// reported it already.
void ReportUnnamedEntry(const std::string& dir, const std::string& escaped);

// Checks one creation entry against `actual` (whose attribute word holds what
// the target reports). 1 or 0.
int VerifyEntry(TreeEntry& actual, int slot, uint16_t pass);

// 1 when the file at `path` is the test file (or, with kSkipContent, the
// sparse file) of `size_token` for `pass`, else 0. Nothing is logged but the
// progress dots.
int CheckFileContent(const char* path, const char* size_token, unsigned options, uint16_t pass);

// Checks one metadata entry (or the creation date of an open-file entry in
// pass 512). 1 or 0.
int VerifyMetadata(TreeEntry& actual, int slot, uint16_t pass);

// Logs at level 2 the keyword messages naming the bits of an attribute word
// (message 307 when none), then "\n".
void ListAttributes(uint32_t attributes);

}  // namespace testtree

#endif  // KX_TESTTREE_VERIFY_H_
