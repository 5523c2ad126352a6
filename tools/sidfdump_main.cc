// sidfdump FILE: prints a data file (SIDF) as named fields, one a line, with
// data streams summarised; given a store (BASE.idx, or BASE when BASE.idx
// exists) it prints the index records first, then the store's data file.
// Exit status: 0, 1 when the stream has a format error, 2 when nothing could be
// read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compare/fields.h"
#include "compare/sidf.h"
#include "dataset/store.h"
#include "dos/dos.h"
#include "tools/command_line.h"
#include "msgfile/format.h"
#include "runlog/operator.h"

namespace {

void Out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
// The operator on the console: the store's errors and the run log's lines
// (the format errors) on standard error.
class ConsoleOperator : public runlog::Operator {
 public:
  // The first argument, when present, names the store file concerned; with no usable argument the
  // role is left blank. Message numbers other than the open and read errors get the neutral "error
  // on".
  void ErrorBox(int16_t message, int, std::span<const kxfmt::Arg> args) override {
    const char* role = !args.empty() && args[0].s != nullptr ? args[0].s : "";
    const char* what = message == dataset::kMessageStoreOpen   ? "cannot open"
                       : message == dataset::kMessageStoreRead ? "cannot read (or damaged)"
                                                      : "error on";
    std::fputs(kxfmt::Format("sidfdump: %s the store's %s file\n", what, role).c_str(), stderr);
  }
  // Log lines go to standard error, so standard output carries just the dump and can be redirected
  // by itself.
  void LogSink(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

// A path that does not start with '/', or an absolute one for which no DOS path comes back, is
// returned unchanged.
std::string DosPath(const char* arg) {
  if (arg[0] == '/') {
    std::string dos_path = dos::DosPathOfHost(arg);
    if (!dos_path.empty()) return dos_path;
  }
  return arg;
}

// The length test comes first because the subtraction would wrap for a string shorter than the
// suffix, and substr would then throw.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         dos::EqualIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// Hex and text of up to 16 bytes.
std::string Preview(const uint8_t* p, uint32_t n) {
  std::string hex;
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    hex += kxfmt::Format("%02X ", p[i]);
    // Bytes outside 0x20 to 0x7E print as dots, so control codes in the data cannot disturb the
    // terminal: 41 00 shows as "41 00", then "A.".
    text.push_back(p[i] >= 0x20 && p[i] <= 0x7E ? static_cast<char>(p[i]) : '.');
  }
  return hex + " " + text;
}

// Prints the index records of the store `base`; false when it cannot be read.
bool DumpIndex(const std::string& base) {
  // The global name buffer must also hold the terminating null, so a name of exactly
  // kStoreNameSize characters is already too long. The copy below takes size() + 1 bytes for the
  // same reason.
  if (base.size() >= dataset::kStoreNameSize) return false;
  std::memcpy(dataset::g_store_name, base.c_str(), base.size() + 1);
  // OpenStore takes no name, so g_store_name has to be filled before this call.
  if (dataset::OpenStore('r') != 0) return false;
  Out("Index records:\n");
  uint32_t number = 0;
  int32_t length = 0;
  uint8_t parent = 0;
  uint8_t relative = 0;
  while (dataset::ReadNextRecord(&length, &parent, &relative) != nullptr) {
    const dataset::IndexRecord& rec = dataset::CurrentIndexRecord();
    if (length == dataset::kBoundaryLength) {
      Out(kxfmt::Format("%6u  boundary\n", number));
    } else {
      Out(kxfmt::Format("%6u  chunk of %d bytes, parent %u, relative names %u", number, length,
                      parent, relative));
      // The name text is taken from g_data_set_name, not from the record, which supplies just its
      // length and name space.
      if (rec.name_length != 0)
        Out(kxfmt::Format(", name space %u, name \"%s\"", rec.name_space,
                          dataset::g_data_set_name));
      Out("\n");
    }
    // Boundaries are counted too, so a printed number is the record's position in the order read,
    // starting at 0.
    ++number;
  }
  dataset::CloseStore();
  Out("\n");
  return true;
}

// Prints the fields of a data file. 0, 1 on a format error, 2 when it cannot
// be opened.
int DumpFields(const std::string& path) {
  // The reader works in this buffer without being handed ownership, so the buffer has to outlive
  // the reader, up to CloseReader.
  std::vector<uint8_t> block(compare::kSidfBlockSize);
  compare::DataSetReader r;
  if (compare::OpenReader(path.c_str(), block.data(), &r) != 0) {
    std::fputs(kxfmt::Format("sidfdump: cannot open %s\n", path).c_str(), stderr);
    return 2;
  }
  Out("  offset  FID         name\n");
  // Size of the raw data that follows a data stream header. It is set by the data stream size
  // field and carried across loop passes until that header is reached.
  uint32_t pending = 0;
  int result = 0;
  for (;;) {
    compare::FieldDescriptor d;
    uint32_t total = 0;
    int rc = compare::NextField(&r, &d, &total);
    // The regular end leaves result at 0; any other code but kSidfOk counts as a format error.
    // Errors in the loop use break, not return, so that CloseReader below is reached.
    if (rc == compare::kSidfEnd) break;
    if (rc != compare::kSidfOk) {
      result = 1;
      break;
    }
    const uint8_t* field = r.block + r.cursor;
    // Data bytes readable at the cursor. The previews are limited by this and not by data_size,
    // which is the size the field declares.
    const uint32_t data_in_block = d.bytes_present - d.header_length;
    const std::string fid = kxfmt::Format("0x%X", d.fid);
    std::string line = kxfmt::Format("%08X  %-10s  %-36s %u bytes", compare::ReaderOffset(r), fid,
                                   compare::FieldName(d.fid), static_cast<uint32_t>(d.data_size));
    if (d.fid == compare::kFidPathName) {
      const uint32_t n = std::min<uint32_t>(data_in_block, compare::kMaxDataSetName);
      line += kxfmt::Format("  \"%s\"", std::string(reinterpret_cast<const char*>(field) + d.header_length, n));
    } else if (d.data_size != 0) {
      line += "  " + Preview(field + d.header_length, std::min<uint32_t>(data_in_block, 16));
      // Decided by the declared size: a 16-byte field prints whole, a 17-byte one gets the dots.
      if (d.data_size > 16) line += " ...";
    }
    Out(line + "\n");
    // The value is read before SkipBytes moves the cursor, while `field` still refers to the
    // current field. FieldInteger gets the address `total` bytes past the start of the field.
    if (d.fid == compare::kFidDataStreamSize &&
        compare::FieldInteger(field + total, d, &pending) != compare::kSidfOk) {
      result = 1;
      break;
    }
    if (compare::SkipBytes(&r, total) != compare::kSidfOk) {
      result = 1;
      break;
    }
    // The raw bytes after the header are not fields. Without this skip, NextField would take them
    // for descriptors.
    if (d.fid == compare::kFidDataStreamHeader && pending != 0) {
      Out(kxfmt::Format("%08X              [data stream: %u raw bytes]\n", compare::ReaderOffset(r),
                        pending));
      if (compare::SkipBytes(&r, pending) != compare::kSidfOk) {
        result = 1;
        break;
      }
      // Cleared so that a later header without a size field of its own does not skip the old count
      // again.
      pending = 0;
    }
  }
  compare::CloseReader(&r);
  return result;
}

}  // namespace

constexpr char kUsage[] =
    "usage: sidfdump FILE\n"
    "Prints a data file (FILE.dat) as named fields, or a store (FILE.idx, or\n"
    "FILE when FILE.idx exists) as its index records and then its data file.\n";

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "sidfdump", kUsage, &args, &status)) return status;
  if (const std::string option = cli::FirstOption(args); !option.empty()) {
    return cli::RefuseOption("sidfdump", option);
  }
  // Arguments are checked before dos::Startup, so these early exits have nothing to shut down.
  if (args.size() != 1) return cli::Refuse("sidfdump", "takes one FILE (--help shows the usage)");
  dos::StartupError error;
  if (!dos::Startup(&error)) {
    std::fputs(kxfmt::Format("sidfdump: %s (%s line %u)\n", error.reason, error.file, error.line)
                   .c_str(),
               stderr);
    return 2;
  }
  ConsoleOperator console;
  // The operator is a local object, so it is uninstalled again before main returns, and it is in
  // place before the store or the data file is touched.
  runlog::InstallOperator(&console);
  std::string path = DosPath(args[0].c_str());
  std::string base;
  // Removing the four characters of ".idx" gives the store's base name: "Z:\A.IDX" becomes "Z:\A",
  // and the data file read later is "Z:\A.dat".
  if (EndsWithNoCase(path, ".idx")) {
    base = path.substr(0, path.size() - 4);
  } else if (!EndsWithNoCase(path, ".dat")) {
    // A name with neither extension counts as a store when its .idx file exists; otherwise it is
    // opened as a data file under the name given.
    uint8_t attributes = 0;
    if (dos::GetAttributes((path + ".idx").c_str(), &attributes) == 0) base = path;
  }
  int result = 0;
  if (!base.empty()) {
    if (!DumpIndex(base)) result = 2;
    path = base + ".dat";
  }
  // An unreadable index sets status 2 and the data file is then not tried.
  if (result == 0) result = DumpFields(path);
  std::fflush(stdout);
  runlog::InstallOperator(nullptr);
  dos::Shutdown();
  return result;
}
