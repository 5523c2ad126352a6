// Capture and restore of data sets through the target service agent (TSA).
//
// CaptureOrRestoreDataSets is the one entry point of a data set job: it checks
// the settings, makes the storage connection on first use (kept in the shell
// settings for every later job and released at program exit) and then either
// captures a tree of the target into the store named by g_store_name, or
// restores that store through the TSA (dataset/restore.h).
//
// A capture scans the target path, reads every data set in chunks of at most
// kDataBufferSize bytes and appends them to the store, each data set ended by a
// boundary record. Requester failures are written to the run log at level 2 as
//   "\n\n<operation>:  (line = <report number>)\n   \"<code text>\"\n\n"
// where the report number is fixed per call site. docs/datasets.md lists them.
//
// Results: 1 the job ran without an error, 0 it failed, 309 the operator
// pressed Escape. Single-threaded.
#ifndef KX_DATASET_CAPTURE_H_
#define KX_DATASET_CAPTURE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "msgfile/format.h"
#include "runlog/operator.h"
#include "runlog/steps.h"

namespace dataset {

// Messages of a data set job (error box, severity 2).
constexpr int16_t kMessageJobNoStore = 221;
constexpr int16_t kMessageJobNoMode = 222;
constexpr int16_t kMessageJobNoUser = 223;
constexpr int16_t kMessageJobNoTarget = 224;
constexpr int16_t kMessageJobNoService = 225;
constexpr int16_t kMessageJobNoPath = 230;
constexpr int16_t kMessageJobNoConnection = 248;
constexpr int16_t kMessageJobCannotStart = 220;  // [i] completion code

// Longest target name and password the log-in takes (characters).
constexpr size_t kJobTargetNameMax = 47;
constexpr size_t kJobPasswordMax = 47;

// The scan control every capture sends: 64 bytes, of which 63 travel
// (capacity 64, size word 61, scan type 0x00004000, all other options 0).
constexpr size_t kScanControlSize = 64;
constexpr size_t kScanControlRelativeNames = 40;  // copied into every chunk record
constexpr uint32_t kScanType = 0x00004000;
// Byte of the scan information block (counted from its size word) that holds
// the data set's parent flag.
constexpr size_t kScanInformationParent = 26;
// Open modes of the TSA.
constexpr uint32_t kBackupOpenMode = 1;
constexpr uint32_t kRestoreOpenMode = 0x81;

// Runs a job. `mode`: "b"/"B" capture `target_path` into the store named by
// g_store_name; "r"/"R" restore that store under `target_path` ("NoNe": under
// the stored names); any other mode does nothing and returns 1.
// `target_service_name` is "server.service.target": the part after the last
// '.' is the target of the log-in, the part before it the service. Uses the
// shell settings' user name, password and storage connection.
int CaptureOrRestoreDataSets(const char* mode, const char* target_path,
                             const char* target_service_name);

// Unless the shell settings' storage connection is open, opens it to the
// service of `target_service_name` ("server.service.target") and logs in to
// the target as the settings' user with their password. kTxOk, or the code
// of the failure with the connection closed again (kTsaLogInRefused: the
// target refused the user name or password). *connected (when given) is
// false when the connection itself could not be opened.
int32_t ConnectTargetService(const char* target_service_name, bool* connected = nullptr);

// The capture proper. REQUIRES: a logged-in storage connection.
int CaptureDataSets(const char* target_path);

// Writes the failure report of a requester operation (see above) with the
// code's text as DescribeCompletionCode gives it on the storage connection (an
// empty text when it cannot be decoded).
void ReportRequesterError(int32_t code, const char* operation, unsigned report_number);

// A data set job's error box: the operator's (runlog/operator.h), severity 2.
// The operator's abort poll is asked once per data set (capture) or record
// (restore).
template <typename... A>
void ShowDataSetErrorBox(int16_t message, const A&... a) {
  runlog::OperatorErrorBox(message, 2, a...);
}

// Overwrites `n` bytes so that the compiler cannot drop the stores (for
// passwords and the buffers that held them).
void WipeSecret(void* p, size_t n);

}  // namespace dataset

#endif  // KX_DATASET_CAPTURE_H_
