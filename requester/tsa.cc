// The TSA operations: each selects its slot on the connection and calls the
// selected remote operation with its arguments.
#include "requester/operations.h"

using namespace requester;

namespace {

// Selects `slot` and calls it; a failed selection gives -65537 (or, with
// own_code, the selection's own code).
int32_t Run(uint32_t connection, kvrq::OperationSlot slot, void* args, bool own_code = false) {
  // The table must be set up before the lookup, so this runs first even though the entry points
  // below have already called it.
  Initialise();
  ConnectionRecord* r = nullptr;
  // r is filled in by a successful selection, so it must not be read until rc has been checked.
  int32_t rc = SelectOperation(connection, slot, &r);
  if (rc != requester::kTxOk) return own_code ? rc : requester::kTxInvalidConnection;
  // The arguments travel as an untyped pointer, so nothing checks that the struct fits the slot.
  // Pairing kRead with anything but ReadArgs would compile and then misread memory.
  return r->current->operation(r, args);
}

}  // namespace

// The handle is checked before the pointers, so a call that is wrong in both ways reports
// kTxInvalidConnection. scan_control, selection_list and scan_information may be null and are
// passed on as they are.
int32_t requester::TXSMTSScanDataSetBegin(uint32_t connection, const uint8_t* resource_names,
                                          const uint8_t* scan_control,
                                          const uint8_t* selection_list, uint32_t* sequence,
                                          uint8_t** scan_information, uint8_t** data_set_names) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  if (!resource_names || !sequence || !data_set_names) return requester::kTxInvalidParameter;
  // args lives on this stack frame and holds the caller's own pointers, so results land directly
  // in the caller's variables.
  ScanBeginArgs args{resource_names, scan_control,     selection_list,
                     sequence,       scan_information, data_set_names};
  return Run(connection, kvrq::OperationSlot::kScanBegin, &args);
}

// sequence is both input and output: the operation reads the current position from it and stores
// the next one there. A null scan_information means the caller does not want that block.
int32_t requester::TXSMTSScanNextDataSet(uint32_t connection, uint32_t* sequence,
                                         uint8_t** scan_information, uint8_t** data_set_names) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  if (!sequence || !data_set_names) return requester::kTxInvalidParameter;
  ScanNextArgs args{sequence, scan_information, data_set_names};
  // Unlike its neighbours, this call hands a failed selection's own code to the caller instead of
  // folding it into kTxInvalidConnection.
  return Run(connection, kvrq::OperationSlot::kScanNext, &args, /*own_code=*/true);
}

// sequence and open_mode go through unchecked; only the place for the new handle is required.
int32_t requester::TXSMTSOpenDataSetForBackup(uint32_t connection, uint32_t sequence,
                                              uint32_t open_mode, uint32_t* data_set) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  if (!data_set) return requester::kTxInvalidParameter;
  OpenBackupArgs args{sequence, open_mode, data_set};
  return Run(connection, kvrq::OperationSlot::kOpenForBackup, &args);
}

// parent, data_set_names and open_mode are not validated here, so null names reach the operation.
int32_t requester::TXSMTSOpenDataSetForRestore(uint32_t connection, uint32_t parent,
                                               const uint8_t* data_set_names, uint32_t open_mode,
                                               uint32_t* data_set) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  if (!data_set) return requester::kTxInvalidParameter;
  OpenRestoreArgs args{parent, data_set_names, open_mode, data_set};
  return Run(connection, kvrq::OperationSlot::kOpenForRestore, &args);
}

int32_t requester::TXSMTSReadDataSet(uint32_t connection, uint32_t data_set, uint32_t wanted,
                                     uint32_t* got, uint8_t* buffer) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  // A null buffer is accepted only when nothing is wanted. *got is zeroed after these checks, so a
  // failure in Run reports 0 bytes, while a rejected call leaves *got as it was.
  if (!got || (!buffer && wanted)) return requester::kTxInvalidParameter;
  *got = 0;
  ReadArgs args{data_set, wanted, got, buffer};
  return Run(connection, kvrq::OperationSlot::kRead, &args);
}

int32_t requester::TXSMTSWriteDataSet(uint32_t connection, uint32_t data_set, uint32_t count,
                                      const uint8_t* buffer) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  // Writing zero bytes with a null buffer is valid and still goes to the remote operation.
  if (!buffer && count) return requester::kTxInvalidParameter;
  WriteArgs args{data_set, count, buffer};
  return Run(connection, kvrq::OperationSlot::kWrite, &args);
}

int32_t requester::TXSMTSCloseDataSet(uint32_t connection, uint32_t* data_set) {
  Initialise();
  // This pointer check precedes the handle check because the variable has to be cleared even when
  // the connection is unknown.
  if (!data_set) return requester::kTxInvalidParameter;
  // The value is copied before the variable is zeroed; otherwise the request would carry handle 0.
  CloseArgs args{*data_set};
  *data_set = 0;  // whatever the outcome, the handle is not to be used again
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  return Run(connection, kvrq::OperationSlot::kClose, &args);
}

int32_t requester::TXSMTSParseDataSetName(uint32_t connection, uint32_t name_space_type,
                                          const char* name, uint16_t* count,
                                          uint8_t** first_positions, uint8_t** second_positions) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  // All four pointers are needed because the operation returns a count and two arrays. A block
  // pointer may itself point at null, which means no block is offered for reuse.
  if (!name || !count || !first_positions || !second_positions)
    return requester::kTxInvalidParameter;
  ParseNameArgs args{name_space_type, name, count, first_positions, second_positions};
  return Run(connection, kvrq::OperationSlot::kParseName, &args);
}

int32_t requester::TXSMTSGetNameSpaceTypeInfo(uint32_t connection, uint32_t name_space_type,
                                              uint16_t* reverse, uint8_t** first_separator,
                                              uint8_t** second_separator) {
  Initialise();
  if (!FindRecord(connection)) return requester::kTxInvalidConnection;
  // The two separators come back as blocks, and a block the caller already holds may be released
  // and replaced, so copies of the old pointers must not be kept.
  if (!reverse || !first_separator || !second_separator) return requester::kTxInvalidParameter;
  NameSpaceInfoArgs args{name_space_type, reverse, first_separator, second_separator};
  return Run(connection, kvrq::OperationSlot::kNameSpaceInfo, &args);
}
