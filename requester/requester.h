// The storage-management requester: the client side of the connection to the
// KVRQ module and the target service agent (TSA) on a file server.
//
// Conventions:
//   * Every operation returns a 32-bit completion code: 0 for success; the
//     high 16 bits of an error name the module (0xFFFE this library, 0xFFFB
//     the name list utilities, 0xFFFD and 0xFFFA the TSA), the low 16 bits a
//     negative number within it. DescribeCompletionCode gives the texts.
//   * A connection handle is 1 to 64; 0 means none. The open, close, log-in
//     and log-out operations take the address of the caller's handle
//     variable, every other operation the handle value.
//   * Buffers the library returns (name lists, scan information, separator
//     texts, position arrays, redirect addresses) are blocks allocated by the
//     library and released with TXSMFree. Their first 16 bits (little-endian)
//     hold the block's size; see each operation for where the contents start.
//   * Single-threaded.
#ifndef KX_REQUESTER_REQUESTER_H_
#define KX_REQUESTER_REQUESTER_H_

#include <cstddef>
#include <cstdint>

namespace requester {

// ---------------------------------------------------------------------------
// Completion codes.

enum : int32_t {
  kTxOk = 0,
  // This library (module 0xFFFE).
  kTxInvalidConnection = -65537,    // 0xFFFEFFFF
  kTxInvalidParameter = -65538,     // 0xFFFEFFFE
  kTxOutOfMemory = -65539,          // 0xFFFEFFFD
  kTxTransportFailure = -65540,     // 0xFFFEFFFC
  kTxNotSupported = -65541,         // 0xFFFEFFFB
  kTxAlreadyRegistered = -65542,    // 0xFFFEFFFA
  kTxCannotDecrypt = -65543,        // 0xFFFEFFF9
  kTxCannotEncrypt = -65544,        // 0xFFFEFFF8
  kTxTsaNotLoaded = -65545,         // 0xFFFEFFF7
  kTxRequesterUnknown = -65546,     // 0xFFFEFFF6
  kTxNoResponse = -65547,           // 0xFFFEFFF5
  kTxNoMatchingData = -65548,       // 0xFFFEFFF4
  kTxNoSockets = -65549,            // 0xFFFEFFF3
  kTxProtocolUnavailable = -65550,  // 0xFFFEFFF2
  kTxTableFull = -65551,            // 0xFFFEFFF1
  kTxAttachFailed = -65552,         // 0xFFFEFFF0
  kTxNotDecodable = -65553,         // 0xFFFEFFEF
  // Name list and data format utilities (module 0xFFFB).
  kTxInvalidNameHandle = -262145,   // 0xFFFBFFFF
  kTxBadFieldEnd = -262146,         // 0xFFFBFFFE
  kTxNullOrInvalid = -262147,       // 0xFFFBFFFD
  kTxNoMoreEntries = -262148,       // 0xFFFBFFFC
  kTxListOutOfMemory = -262149,     // 0xFFFBFFFB
  kTxUtilityNotDecodable = -262152, // 0xFFFBFFF8
  // TSA codes that callers test by value (module 0xFFFD).
  kTsaNoMoreData = -131118,         // 0xFFFDFFD2
  kTsaNoMoreDataSets = -131119,     // 0xFFFDFFD1
  kTsaRedirect = -131148,           // 0xFFFDFFB4
  kTsaLogInRefused = -131092,       // 0xFFFDFFEC the user name or password is not valid
  // Write answers the restore takes as success, skipping the data set (and,
  // for kTsaWriteSkipParent on a parent, the data sets below it).
  kTsaWriteSkip = -131144,          // 0xFFFDFFB8
  kTsaWriteSkipParent = -131081,    // 0xFFFDFFF7
  kTsaWriteSkipAlso = -131080,      // 0xFFFDFFF8
};

// Number of connections the library holds at once.
constexpr uint32_t kMaxConnections = 64;
// Size of the text buffer DescribeCompletionCode writes.
constexpr size_t kDescribeTextSize = 300;
// Largest password length the log-in enciphers (longer ones are cut).
constexpr uint16_t kMaxPasswordLength = 128;

// ---------------------------------------------------------------------------
// Connections.

// Opens a connection to "SERVER.SERVICE": finds the server's KVRQ through the
// default file-server connection's bindery, connects the transport and
// attaches to SERVICE. On success *connection is the new handle; on failure
// it is 0 and nothing stays allocated.
int32_t OpenServiceConnection(const char* service_name, uint32_t* connection);

// Logs in to a target of the service. `password` is length-prefixed: a 16-bit
// little-endian length followed by that many characters (at most 128 used).
// The password is enciphered with a key from the requester; it is never sent
// in the clear (no key: kTxCannotEncrypt). Follows a bounded number of
// redirects to other addresses.
int32_t LogInToTarget(uint32_t* connection, const char* target_name,
                      const char* user_name, const uint8_t* password);

// Logs out; the handle stays valid until CloseServiceConnection.
int32_t LogOutOfTarget(uint32_t* connection);

// Drops the connection and releases its handle; *connection becomes 0.
int32_t CloseServiceConnection(uint32_t* connection);

// ---------------------------------------------------------------------------
// TSA operations. Each needs a logged-in connection.

// Lists are name lists (see TXSMPutOneName) sent from their first byte;
// optional ones may be nullptr. *scan_information (optional: pass nullptr for
// none wanted) and *data_set_names receive library blocks (reused when large
// enough, otherwise released and replaced); their contents start at offset 2,
// so a returned name list is read with TXSMGetOneName directly.
int32_t TXSMTSScanDataSetBegin(uint32_t connection, const uint8_t* resource_names,
                               const uint8_t* scan_control,
                               const uint8_t* selection_list, uint32_t* sequence,
                               uint8_t** scan_information, uint8_t** data_set_names);
// kTsaNoMoreDataSets when the scan is complete.
int32_t TXSMTSScanNextDataSet(uint32_t connection, uint32_t* sequence,
                              uint8_t** scan_information, uint8_t** data_set_names);
int32_t TXSMTSOpenDataSetForBackup(uint32_t connection, uint32_t sequence,
                                   uint32_t open_mode, uint32_t* data_set);
int32_t TXSMTSOpenDataSetForRestore(uint32_t connection, uint32_t parent,
                                    const uint8_t* data_set_names, uint32_t open_mode,
                                    uint32_t* data_set);
// Reads up to `wanted` bytes into buffer (room for `wanted` bytes); *got is
// the count read (0 on failure). kTsaNoMoreData at the end of the data set.
int32_t TXSMTSReadDataSet(uint32_t connection, uint32_t data_set, uint32_t wanted,
                          uint32_t* got, uint8_t* buffer);
int32_t TXSMTSWriteDataSet(uint32_t connection, uint32_t data_set, uint32_t count,
                           const uint8_t* buffer);
// *data_set is set to 0 before the request goes out, whatever the result.
int32_t TXSMTSCloseDataSet(uint32_t connection, uint32_t* data_set);
// *count components; *first_positions and *second_positions receive blocks
// whose 16-bit values start at offset 2 (read them with TXSMPosition).
int32_t TXSMTSParseDataSetName(uint32_t connection, uint32_t name_space_type,
                               const char* name, uint16_t* count,
                               uint8_t** first_positions, uint8_t** second_positions);
// *reverse the reverse-order flag; the separators are blocks whose NUL-
// terminated text starts at offset 2 (on failure their first character is
// cleared).
int32_t TXSMTSGetNameSpaceTypeInfo(uint32_t connection, uint32_t name_space_type,
                                   uint16_t* reverse, uint8_t** first_separator,
                                   uint8_t** second_separator);

// The rest of one data set of a backup and the step to the next, as a
// capture takes them: reads the open data set *data_set chunk by chunk, each
// chunk as TXSMTSReadDataSet(`chunk` bytes into `buffer`) reads it, and hands
// each chunk to take(context, buffer, n), until a chunk is shorter than
// `chunk`, the TSA has no more data, a read fails or `take` returns false;
// then closes the data set as TXSMTSCloseDataSet does (*data_set becomes 0)
// and asks for the scan's next data set as TXSMTSScanNextDataSet does.
//
// The requests are those of the single calls, in their order and with their
// bytes; each goes out as soon as the reply it depends on has come, behind
// the one before it in one transport send: after a full step the release of
// its data and the read of the next step, after the last step its release,
// the close and the scan. Replies are read in order, so each result is the
// one the single call would give. A complete chunk goes to `take` once the
// requests after it are out. So when `take` refuses a chunk, the requests
// sent after it (the next step's read and release, and the read or the close
// and scan after that) are out already, and when the release of a full step
// fails, the next step's read: their replies are read and their data left
// with the TSA (the close ends the data set).
struct BackupRound {
  int32_t open = kTxOk;    // BackUpDataSetAndScanNext: the open's code
  uint32_t data_set = 0;   // BackUpDataSetAndScanNext: the handle the open gave
  int32_t read = kTxOk;  // the failing read's code; the end of the data (kTsaNoMoreData) is kTxOk
  bool taken = true;     // false: `take` refused a chunk, and reading stopped there
  int32_t close = kTxOk;
  int32_t scan = kTxOk;  // kTsaNoMoreDataSets when the scan is complete
};
using ChunkTaker = bool (*)(void* context, const uint8_t* data, uint32_t n);
BackupRound ReadCloseAndScanNext(uint32_t connection, uint32_t* data_set, uint32_t chunk,
                                 uint8_t* buffer, ChunkTaker take, void* context,
                                 uint32_t* sequence, uint8_t** scan_information,
                                 uint8_t** data_set_names);

// Protocol version 2: the backup of several data sets in one reply.
//
// Whether the connection's KVRQ takes it. The first call on a connection
// (and the first after a redirect) asks the KVRQ for version 2 with one
// request (0xF00A); a KVRQ that does not know the request, or takes
// version 1, is answered false ever after, and nothing else of version 2 is
// sent to it. Also false where the operations table holds other operations
// for the backup's slots (tests).
bool BacksUpSeveralAtOnce(uint32_t connection);

// One data set of a backup and the step to the next, as a capture takes
// them: opens the scan's current data set as TXSMTSOpenDataSetForBackup
// does (round.open, round.data_set), reads it as ReadCloseAndScanNext does
// (chunks of `chunk` bytes, at most the maximum transfer size, through
// `buffer` to `take`) and closes it, then steps the scan on as
// TXSMTSScanNextDataSet does; after a failed open, or an open that gave no
// handle, nothing is read or closed. REQUIRES BacksUpSeveralAtOnce.
//
// The results, and the chunks handed to `take`, are those the single calls
// give on the same data sets. The requests are of version 2: one request
// (0xF00B) has the KVRQ do this for the scan's next data sets, many in one
// reply, and the calls that follow take them from it; a data set too large
// to come whole comes open, and is read with requests of several steps
// each (0xF00C), two of them out at a time, then closed and the scan
// stepped on with the single requests. A scan begun this way is to be
// stepped on only by these calls, with the same open mode, chunk and
// information pointer, until it is complete or EndBackupOfSeveral.
BackupRound BackUpDataSetAndScanNext(uint32_t connection, uint32_t* sequence, uint32_t open_mode,
                                     uint32_t chunk, uint8_t* buffer, ChunkTaker take,
                                     void* context, uint8_t** scan_information,
                                     uint8_t** data_set_names);

// Ends a backup of several data sets before its scan is complete: forgets
// what the KVRQ gave and was not taken, and closes a data set it left open
// for reading.
void EndBackupOfSeveral(uint32_t connection);

// Writes the text of `code` into text (kDescribeTextSize bytes, always
// NUL-terminated when written). Requester and utility codes come from the
// built-in table as "(KVRQ-1.0-N) text"; TSA codes are asked of the TSA on
// `connection`. Returns 0 when the text was produced.
int32_t DescribeCompletionCode(uint32_t connection, int32_t code, char* text);

// ---------------------------------------------------------------------------
// Name lists.

// One name of a list, pointing into the list (which must outlive it).
struct TXSMName {
  uint32_t name_space_type = 0;
  uint32_t selection_type = 0;
  uint16_t count = 0;                        // components
  const uint8_t* name_positions = nullptr;   // count 16-bit LE values; nullptr if 0
  const uint8_t* separator_positions = nullptr;
  uint16_t name_length = 0;
  const char* name = nullptr;                // NUL-terminated
};

// Makes *list hold exactly this one name (creating the list when *list is
// nullptr, otherwise emptying and reusing it; it may move). With `reverse`
// set, components are counted from the end of the name. Separators may be
// nullptr. On a growth failure *list is released and becomes nullptr.
int32_t TXSMPutOneName(uint8_t** list, uint32_t name_space_type,
                       uint32_t selection_type, uint16_t reverse,
                       const char* first_separator, const char* second_separator,
                       const char* name);

// Fills *name with the first name of the list. kTxNoMoreEntries for an empty
// list (the record is untouched); kTxBadFieldEnd when the entry does not fit
// inside the list.
int32_t TXSMGetOneName(const uint8_t* list, TXSMName* name);

// The i-th 16-bit value of a position array (TXSMName arrays point at the
// first value; TXSMTSParseDataSetName blocks: pass block + 2).
uint16_t TXSMPosition(const uint8_t* values, size_t i);

// Releases a buffer the library returned and sets *buffer to nullptr; does
// nothing when *buffer is already nullptr.
void TXSMFree(uint8_t** buffer);

}  // namespace requester

#endif  // KX_REQUESTER_REQUESTER_H_
