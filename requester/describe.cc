// Texts of completion codes: the built-in table for this library's codes and
// the name list utilities', the TSA for its own.
#include "msgfile/format.h"
#include "requester/operations.h"

using namespace requester;

namespace {

// The position of a text is printed as its number and is what the two index functions below
// return, so inserting or moving an entry changes the messages and breaks both mappings.
constexpr const char* kTexts[28] = {
    "New session",
    "An internal error has occurred. An external KVRQ requested a connection that "
    "cannot be opened.",
    "An internal error has occurred. The KVRQ was unable to provide a thread to "
    "service the connection.",
    "An internal error has occurred. The KVRQ was unable to broadcast a SAP. The "
    "KVRQ will unload.",
    "An internal error has occurred. The KVRQ was unable to allocate a listening "
    "socket. The KVRQ will unload.",
    "An internal error has occurred. Insufficient memory is available for KVRQ "
    "tables. The KVRQ will unload.",
    "An internal error has occurred. The connection number to a module is invalid.",
    "An internal error has occurred. An invalid parameter was passed.",
    "An internal error has occurred. One or more of the parameters is null or invalid.",
    "The server is unable to allocate sufficient memory.",
    "An internal error has occurred. The TLI transport underlying KVS has failed.",
    "An internal error has occurred. The requested function is not supported. ",
    "The named module is already registered to KVRQ.",
    "The KVRQ received an encrypted password it could not decode.",
    "The KVRQ was unable to encrypt the password.",
    "The named TSA is not loaded on the KVRQ. Load the TSA; then try again.",
    "The named KVRQ is unknown, does not exist, or is not loaded.",
    "An external KVRQ failed to respond to the connection request.",
    "No matching data remain for the given scan parameters.",
    "An internal error has occurred. No sockets are available for remote "
    "communication. The KVRQ will unload.",
    "An internal error has occurred. The protocol selected by the redirector is not "
    "available.",
    "The maximum number of connections allowed through the KVRQ (64) has been "
    "exceeded.",
    "An internal error has occurred. A handle is tagged invalid or the pointer to "
    "the handle is null.",
    "An internal error has occurred. The offset to the end of a field did not "
    "reference the correct field ending.",
    "An internal error has occurred. Either the list has no more entries or the "
    "specified name space type does not exist.",
    "An internal error has occurred. The SIDF data type is corrupted on overflow.",
    "An internal error has occurred. The SIDF data type is corrupted on underflow.",
    "An internal error has occurred. The KVRQ encountered an invalid field identifier.",
};

// Table index of a requester low half (-1 to -15), or -1.
int RequesterIndex(int16_t low) {
  // Index 8 is skipped because it belongs to a name list utility code. From -3 down the index is 6
  // minus the low half: -65545 has low half -9 and gets 15, the text for a TSA that is not loaded.
  if (low == -1) return 6;
  if (low == -2) return 7;
  if (low <= -3 && low >= -15) return low == -3 ? 9 : -low + 6;
  return -1;
}

// Table index of a name list utility low half, or -1.
int UtilityIndex(int16_t low) {
  // The order is irregular: -5 shares text 9 with the requester's own out-of-memory code, and -16
  // takes 26 while -7 takes 27. The gap from -8 to -15 has no text.
  switch (low) {
    case -1: return 22;
    case -2: return 23;
    case -3: return 8;
    case -4: return 24;
    case -5: return 9;
    case -6: return 25;
    case -7: return 27;
    case -16: return 26;
    default: return -1;
  }
}

void Describe(char* text, int index) {
  // The caller's buffer must hold kDescribeTextSize bytes. The index goes into the table
  // unchecked, so callers turn away -1 first.
  kxfmt::FormatInto(text, requester::kDescribeTextSize, "(KVRQ-1.0-%d) %s", index, kTexts[index]);
}

}  // namespace

// The high half of the code picks the source of the text and the low half, read as signed, the
// entry. For example -65537 is 0xFFFEFFFF: high half 0xFFFE, low half -1, text 6. When a built-in
// lookup fails, `text` is left as it was.
int32_t requester::DescribeCompletionCode(uint32_t connection, int32_t code, char* text) {
  Initialise();
  if (!text) return requester::kTxInvalidParameter;
  // Converted to unsigned first, so that the shift yields the plain upper 16 bits of a negative
  // code.
  uint32_t u = static_cast<uint32_t>(code);
  uint16_t high = static_cast<uint16_t>(u >> 16);
  int16_t low = static_cast<int16_t>(u & 0xFFFF);
  if (code == 0) return requester::kTxNotDecodable;
  // 0x7FFE is 0xFFFE with the top bit clear; both forms of a requester code give the same text.
  if (high == 0xFFFE || high == 0x7FFE) {
    int index = RequesterIndex(low);
    if (index < 0) return requester::kTxNotDecodable;
    Describe(text, index);
    return requester::kTxOk;
  }
  if (high == 0xFFFB) {
    int index = UtilityIndex(low);
    // Unknown utility codes get a result of their own, distinct from kTxNotDecodable.
    if (index < 0) return requester::kTxUtilityNotDecodable;
    Describe(text, index);
    return requester::kTxOk;
  }
  if (high == 0xFFFD || high == 0xFFFA) {
    ConnectionRecord* r = nullptr;
    // Needs a valid, logged-in connection, since the TSA supplies the text; the built-in branches
    // above ignore the connection.
    int32_t rc = SelectOperation(connection, kvrq::OperationSlot::kCodeText, &r);
    if (rc != requester::kTxOk) return rc;
    // The whole code is passed on, not just its low half.
    CodeTextArgs args{code, text};
    return r->current->operation(r, &args);
  }
  return requester::kTxNotDecodable;
}
