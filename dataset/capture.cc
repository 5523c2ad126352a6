// The entry point of a data set job (settings checks, the storage connection)
// and the capture through the TSA.
#include "dataset/capture.h"

#include <cstring>

#include "dataset/restore.h"
#include "dataset/store.h"
#include "requester/requester.h"
#include "runlog/operator.h"
#include "runlog/runlog.h"
#include "runlog/settings.h"

namespace dataset {

namespace {

// Report numbers of the capture's failure reports.
constexpr unsigned kReportScanBegin = 0;
constexpr unsigned kReportFirstName = 229;
constexpr unsigned kReportLaterName = 323;
constexpr unsigned kReportOpen = 263;
constexpr unsigned kReportRead = 0;
constexpr unsigned kReportClose = 0;
constexpr unsigned kReportScanNext = 0;

// The scan control record (little-endian): capacity, size of the rest counted
// from its own word, scan type, then options that are all 0.
struct ScanControl {
  uint8_t bytes[kScanControlSize] = {};
  ScanControl() {
    bytes[0] = kScanControlSize & 0xFF;
    bytes[1] = kScanControlSize >> 8;
    bytes[2] = (kScanControlSize - 3) & 0xFF;  // 61: 63 bytes travel
    bytes[3] = 0;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(kScanType >> (8 * i));
  }
};

// Sets the store's data set name from the first name of a returned list.
// A name the store refuses (reported by the store) leaves the data set out
// and sets *refused: the capture goes on and fails, so that a master and a
// verification that both lack the data set cannot pass for equal.
int32_t TakeName(const uint8_t* list, bool* refused) {
  requester::TXSMName name;
  const int32_t rc = requester::TXSMGetOneName(list, &name);
  if (rc != requester::kTxOk) return rc;
  if (SetDataSetName(name.name_space_type, name.name, name.name_length) != 0) *refused = true;
  return requester::kTxOk;
}

// Where the chunks of one data set go: the store, under the data set's
// parent flag.
struct ChunkTarget {
  uint8_t parent;
  uint8_t relative_names;
};
bool StoreChunk(void* context, const uint8_t* data, uint32_t n) {
  const auto* target = static_cast<const ChunkTarget*>(context);
  return AppendChunk(data, static_cast<int32_t>(n), target->parent, target->relative_names) == 0;
}

}  // namespace

void WipeSecret(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

void ReportRequesterError(int32_t code, const char* operation, unsigned report_number) {
  char text[requester::kDescribeTextSize] = {};
  requester::DescribeCompletionCode(runlog::g_settings.storage_connection, code, text);
  text[requester::kDescribeTextSize - 1] = '\0';
  runlog::LogPrint(2, "\n\n%s:  (line = %u)\n   \"%s\"\n\n", operation, report_number, text);
}

namespace {

// The service and target of "server.service.target": cut at the last '.'.
struct ServiceAndTarget {
  char service[160] = {};
  char target[kJobTargetNameMax + 1] = {};
};
ServiceAndTarget SplitTargetServiceName(const char* target_service_name) {
  ServiceAndTarget out;
  const char* whole = target_service_name != nullptr ? target_service_name : "";
  const char* dot = std::strrchr(whole, '.');
  if (dot != nullptr) {
    const size_t service_length = static_cast<size_t>(dot - whole);
    if (service_length < sizeof out.service) std::memcpy(out.service, whole, service_length);
    kxfmt::FormatInto(out.target, sizeof out.target, "%s", dot + 1);
  }
  return out;
}

}  // namespace

int32_t ConnectTargetService(const char* target_service_name, bool* connected) {
  if (connected != nullptr) *connected = true;
  if (runlog::g_settings.storage_connection != 0) return requester::kTxOk;
  const ServiceAndTarget names = SplitTargetServiceName(target_service_name);
  int32_t rc =
      requester::OpenServiceConnection(names.service, &runlog::g_settings.storage_connection);
  if (rc != requester::kTxOk) {
    runlog::g_settings.storage_connection = 0;
    if (connected != nullptr) *connected = false;
    return rc;
  }
  // The length-prefixed password lives only for the log-in. The password
  // prompt takes at most kJobPasswordMax characters, so nothing is cut.
  uint8_t password[2 + kJobPasswordMax + 1] = {};
  const size_t n = strnlen(runlog::g_settings.password, kJobPasswordMax);
  password[0] = static_cast<uint8_t>(n);
  password[1] = 0;
  std::memcpy(password + 2, runlog::g_settings.password, n);
  rc = requester::LogInToTarget(&runlog::g_settings.storage_connection, names.target,
                                runlog::g_settings.user_name, password);
  WipeSecret(password, sizeof password);
  if (rc != requester::kTxOk) {
    requester::CloseServiceConnection(&runlog::g_settings.storage_connection);
    runlog::g_settings.storage_connection = 0;
  }
  return rc;
}

int CaptureOrRestoreDataSets(const char* mode, const char* target_path,
                             const char* target_service_name) {
  const ServiceAndTarget names = SplitTargetServiceName(target_service_name);
  if (names.service[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoService);
    return runlog::kStepFailed;
  }
  if (names.target[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoTarget);
    return runlog::kStepFailed;
  }
  if (target_path == nullptr || target_path[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoPath);
    return runlog::kStepFailed;
  }
  if (g_store_name[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoStore);
    return runlog::kStepFailed;
  }
  if (runlog::g_settings.user_name[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoUser);
    return runlog::kStepFailed;
  }
  if (mode == nullptr || mode[0] == '\0') {
    ShowDataSetErrorBox(kMessageJobNoMode);
    return runlog::kStepFailed;
  }

  bool connected = false;
  if (const int32_t rc = ConnectTargetService(target_service_name, &connected);
      rc != requester::kTxOk) {
    if (connected) {
      ShowDataSetErrorBox(kMessageJobNoConnection, rc);
    } else {
      ShowDataSetErrorBox(kMessageJobNoConnection);
    }
    ShowDataSetErrorBox(kMessageJobCannotStart, rc);
    return runlog::kStepFailed;
  }

  switch (mode[0]) {
    case 'r':
    case 'R':
      return RestoreDataSets(target_path);
    case 'b':
    case 'B':
      return CaptureDataSets(target_path);
    default:
      return runlog::kStepDone;
  }
}

int CaptureDataSets(const char* target_path) {
  const uint32_t connection = runlog::g_settings.storage_connection;
  int result = runlog::kStepDone;
  bool refused = false;  // a data set was left out for its name
  const ScanControl control;
  const uint8_t relative_names = control.bytes[kScanControlRelativeNames];
  uint8_t* resources = nullptr;
  uint8_t* information = nullptr;
  uint8_t* names = nullptr;
  uint32_t sequence = 0;

  // The store reports its own open failure; the first write then fails too.
  OpenStore('w');

  int32_t rc = requester::TXSMPutOneName(&resources, 0, 0, 0, ":", "/", target_path);
  if (rc != requester::kTxOk) {
    runlog::LogPrint(2, "\nTXSMPutOneName:   ccode = %lu\n", static_cast<uint32_t>(rc));
    result = runlog::kStepFailed;
  } else if ((rc = requester::TXSMTSScanDataSetBegin(connection, resources, control.bytes, nullptr,
                                                     &sequence, &information, &names)) !=
             requester::kTxOk) {
    ReportRequesterError(rc, "TXSMTSScanDataSetBegin", kReportScanBegin);
    result = runlog::kStepFailed;
  } else if ((rc = TakeName(names, &refused)) != requester::kTxOk) {
    ReportRequesterError(rc, "TXSMGetOneName", kReportFirstName);
    result = runlog::kStepFailed;
  } else {
    // With a KVRQ that takes it, the data sets come several in one reply.
    const bool several = requester::BacksUpSeveralAtOnce(connection);
    for (;;) {
      if (runlog::CurrentOperator().AbortPoll() != 0) {
        result = runlog::kStepAborted;
        break;
      }
      runlog::LogPrint(9, ".");
      // Library blocks are at least 128 bytes long.
      const uint8_t parent = information != nullptr ? information[kScanInformationParent] : 0;
      ChunkTarget target{parent, relative_names};
      requester::BackupRound round;
      if (several) {
        round = requester::BackUpDataSetAndScanNext(connection, &sequence, kBackupOpenMode,
                                                    kDataBufferSize, g_data_buffer, StoreChunk,
                                                    &target, &information, &names);
      } else {
        round.open = requester::TXSMTSOpenDataSetForBackup(connection, sequence, kBackupOpenMode,
                                                           &round.data_set);
      }
      if (round.open != requester::kTxOk) {
        // Nothing of this data set goes into the store, not even a boundary.
        ReportRequesterError(round.open, "TXSMTSOpenDataSetForBackup", kReportOpen);
        result = runlog::kStepFailed;
        if (!several)
          round.scan =
              requester::TXSMTSScanNextDataSet(connection, &sequence, &information, &names);
      } else if (round.data_set != 0) {
        // The data set's chunks, its close and the next scan step, with
        // each request sent as soon as the reply it depends on is in.
        if (!several) {
          uint32_t data_set = round.data_set;
          const requester::BackupRound read = requester::ReadCloseAndScanNext(
              connection, &data_set, kDataBufferSize, g_data_buffer, StoreChunk, &target,
              &sequence, &information, &names);
          round.read = read.read;
          round.taken = read.taken;
          round.close = read.close;
          round.scan = read.scan;
        }
        if (round.read != requester::kTxOk) {
          ReportRequesterError(round.read, "TXSMTSReadDataSet", kReportRead);
          result = runlog::kStepFailed;
        }
        if (!round.taken) result = runlog::kStepFailed;
        bool closed = true;
        if (round.close != requester::kTxOk) {
          ReportRequesterError(round.close, "TXSMTSCloseDataSet", kReportClose);
          result = runlog::kStepFailed;
          closed = false;
        }
        if (closed && AppendChunk(nullptr, kBoundaryLength, parent, relative_names) != 0) {
          result = runlog::kStepFailed;
          break;
        }
      } else {
        // A data set without a handle: nothing to read or close.
        if (AppendChunk(nullptr, kBoundaryLength, parent, relative_names) != 0) {
          result = runlog::kStepFailed;
          break;
        }
        if (!several)
          round.scan =
              requester::TXSMTSScanNextDataSet(connection, &sequence, &information, &names);
      }
      rc = round.scan;
      if (rc == requester::kTsaNoMoreDataSets) break;
      if (rc != requester::kTxOk) {
        ReportRequesterError(rc, "TXSMTSScanNextDataSet", kReportScanNext);
        result = runlog::kStepFailed;
        break;
      }
      if ((rc = TakeName(names, &refused)) != requester::kTxOk) {
        ReportRequesterError(rc, "TXSMGetOneName", kReportLaterName);
        result = runlog::kStepFailed;
        break;
      }
    }
    // What the KVRQ gave ahead for a scan that ends early is let go.
    if (several) requester::EndBackupOfSeveral(connection);
  }

  CloseStore();
  if (refused && result == runlog::kStepDone) result = runlog::kStepFailed;
  runlog::LogPrint(0, "\n");
  requester::TXSMFree(&resources);
  requester::TXSMFree(&information);
  requester::TXSMFree(&names);
  return result;
}

}  // namespace dataset
