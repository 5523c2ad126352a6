// The steps of the data set category (category bit 32) that the test run
// driver calls: the preparation before a run (free space, password), the
// master data sets of phase 1 and the verification after the backup and after
// the restore.
//
// Each entry of the category's section is "DATASET N": N names a stored data
// set (N.dat and N.idx in the current directory). It is restored into
// "<test root>\\N\\" through the TSA, captured from there as the master data set
// (N reversed: 1SD.dat for DS1) and later captured again as the verification
// data set (N followed by "res": DS1res.dat), which is compared with the master.
#ifndef KX_SHELL_DATASETSTEPS_H_
#define KX_SHELL_DATASETSTEPS_H_

#include <cstddef>
#include <cstdint>

namespace shell {

// The entry record the driver owns: a token field of this size (the entry's
// keyword is read into it) followed by a copy of the definition file name.
constexpr size_t kDataSetEntryTokenSize = 162;

// Space the category's data need on the current drive (bytes).
constexpr uint32_t kDataSetSpaceNeeded = 51u * 1048576u;
constexpr uint32_t kDataSetSpaceNeededSmall = 45u * 1048576u;  // local and 2.x servers

// 1 when the current drive has room for the category's data, or when the test
// root already holds the directory SUB.BIG; otherwise shows notice 241 with
// the space needed and the free space and returns 0.
int CheckDataSetSpace();

// Before a run with the category: the free space check, then the password of
// the target service's user (at most 47 characters, never shown; the prompt
// names the user), checked by a log-in to the target service made for this
// run (a storage connection of an earlier run is released first). A password
// the target refuses is said to be refused, for that user, and asked for
// again, three tries in all. Upper-cases the user name and cuts it at its
// first '.'. Returns 1 when the run can include the category, logged in;
// 0 when it cannot (no room, no user name, the prompt cancelled, the
// password refused three times, or no connection).
int PrepareDataSetCategory();

// Phase 1: restores every stored data set of the section and captures the
// master data set from where it went. `entry_record` is the driver's record
// (kDataSetEntryTokenSize bytes of token field, then the definition file name).
// Returns 1 when every entry was done, 0 after a failure, 309 after Escape.
int BuildMasterDataSets(int slot, char* entry_record, const char* section);

// Captures the verification data set of every entry and compares it with its
// master. A comparison that finds differences shows box 254 and asks question
// 145: Yes ends the step at once (kStepStopped, 2), No goes on with the next
// entry and the step returns 0, so differences never pass. 1 when every entry
// compared equal, 0 after another failure (a capture that failed), 309 after
// Escape.
int VerifyDataSets(int slot, char* entry_record, const char* section);

// Wipes the password the operator typed (the run that needed it has ended).
void ForgetDataSetPassword();

}  // namespace shell

#endif  // KX_SHELL_DATASETSTEPS_H_
