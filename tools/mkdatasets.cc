/*
 * Builds the stored data sets from the tables below by laying each tree out as real host files
 * with server metadata, then reading it back through a TSA session into a store. MakeDataSets
 * drives the run: for each set LayOutTree fills a temporary directory that the session sees as
 * volume SYS, and CaptureStore scans that tree and appends it chunk by chunk. The store's name and
 * the chunk buffer are globals of the dataset module, so only one capture can run at a time and
 * the name must be set before it starts. The first failure ends the run with its text in *error.
 */
#include "tools/mkdatasets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "dataset/store.h"
#include "dos/dos.h"
#include "server/entry_record.h"
#include "server/kvrq.h"
#include "server/sidf_writer.h"

namespace mkdatasets {

namespace {

// Bits of the server's attribute word.
constexpr uint32_t kReadOnly = 0x01;
constexpr uint32_t kHidden = 0x02;
constexpr uint32_t kSystem = 0x04;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kSharable = 0x80;

// Owner ids for the entry records; DS1 uses both, DS2 only the second.
constexpr uint32_t kOwner = 0x00010001;
constexpr uint32_t kOtherOwner = 0x00010007;

// DS1: files with data, an empty file, a file of three chunks, the DOS and
// server attributes, rights masks, space limits, creation, modification and
// archive dates, owners, a directory with a file in it and one below that.
constexpr TreeEntry kSet1[] = {
    {.path = "",
     .record = {.creation = DosDateTime(1994, 3, 15, 9, 30, 0),
                .rights_mask = 0x00F3,
                .maximum_space = 2048,
                .owner_id = kOwner}},
    {.path = "README.TXT",
     .record = {.attributes = kArchive,
                .creation = DosDateTime(1994, 3, 15, 9, 31, 2),
                .owner_id = kOwner},
     .modify = DosDateTime(1994, 3, 16, 14, 0, 0),
     .text = "Stored data set DS1.\r\n"
             "Restored into the test directory and captured again before and after\r\n"
             "the product's backup and restore; every field must come back.\r\n"},
    {.path = "EMPTY.DAT",
     .record = {.creation = DosDateTime(1994, 3, 15, 9, 32, 4), .owner_id = kOwner},
     .modify = DosDateTime(1994, 3, 15, 9, 32, 4)},
    {.path = "HIDDEN.SYS",
     .record = {.attributes = kHidden | kSystem,
                .creation = DosDateTime(1993, 11, 2, 17, 45, 10),
                .rights_mask = 0x0003,
                .owner_id = kOwner},
     .modify = DosDateTime(1993, 11, 2, 17, 45, 10),
     .size = 64},
    {.path = "RDONLY.TXT",
     .record = {.attributes = kReadOnly | 0x00020000 | 0x00040000,
                .creation = DosDateTime(1992, 7, 1, 8, 0, 0),
                .owner_id = kOtherOwner},
     .modify = DosDateTime(1992, 7, 1, 8, 15, 30),
     .text = "Read-only, with rename and delete inhibited.\r\n"},
    {.path = "SHARED.DAT",
     .record = {.attributes = kSharable | 0x00001000,
                .creation = DosDateTime(1995, 1, 2, 3, 4, 6),
                .owner_id = kOwner,
                .archive = DosDateTime(1995, 2, 3, 4, 5, 6),
                .archiver_id = 0x00020003},
     .modify = DosDateTime(1995, 1, 30, 23, 59, 58),
     .size = 2000},
    {.path = "BIG.BIN",
     .record = {.attributes = kArchive | 0x00010000,
                .creation = DosDateTime(1996, 6, 14, 10, 30, 0),
                .owner_id = kOwner},
     .modify = DosDateTime(1996, 6, 14, 11, 0, 0),
     .size = 70000},
    {.path = "SUB\\",
     .record = {.attributes = kHidden,
                .creation = DosDateTime(1994, 4, 1, 12, 0, 0),
                .rights_mask = 0x001F,
                .maximum_space = 1024,
                .owner_id = kOwner}},
    {.path = "SUB\\NOTE.TXT",
     .record = {.attributes = 0x00080000,
                .creation = DosDateTime(1994, 4, 1, 12, 0, 2),
                .rights_mask = 0x0001,
                .owner_id = kOwner},
     .modify = DosDateTime(1994, 4, 2, 16, 20, 0),
     .text = "A file in a directory.\r\n"},
    {.path = "SUB\\DEEP\\",
     .record = {.attributes = kSystem,
                .creation = DosDateTime(1994, 4, 1, 12, 1, 0),
                .owner_id = kOtherOwner}},
    {.path = "SUB\\DEEP\\LEAF.DAT",
     .record = {.attributes = 0x00000300,
                .creation = DosDateTime(1994, 4, 1, 12, 1, 30),
                .owner_id = kOtherOwner},
     .modify = DosDateTime(1994, 4, 1, 12, 2, 0),
     .size = 513},
};

// DS2: an empty directory, the remaining server flags, and a file whose data
// set fills exactly one chunk (the read after it finds no more data).
constexpr TreeEntry kSet2[] = {
    {.path = "",
     .record = {.creation = DosDateTime(1997, 9, 9, 9, 9, 8),
                .rights_mask = 0x00FB,
                .owner_id = kOtherOwner}},
    {.path = "EMPTYDIR\\",
     .record = {.creation = DosDateTime(1997, 9, 9, 9, 10, 0),
                .rights_mask = 0x0011,
                .maximum_space = 512,
                .owner_id = kOtherOwner}},
    {.path = "FLAGS.DAT",
     .record = {.attributes = 0x00000800 | 0x00002000 | 0x00800000 | 0x02000000 | 0x08000000,
                .creation = DosDateTime(1997, 9, 9, 9, 11, 0),
                .owner_id = kOtherOwner},
     .modify = DosDateTime(1997, 9, 10, 10, 0, 0),
     .size = 200},
    {.path = "ONECHUNK.DAT",
     .record = {.attributes = kArchive,
                .creation = DosDateTime(1997, 9, 9, 9, 12, 0),
                .owner_id = kOtherOwner},
     .modify = DosDateTime(1997, 9, 11, 11, 11, 10),
     .size = kFillOneChunk},
};

// A set's name is used three times: as its directory in the work tree, in its data set names
// (SYS:DS1\...) and as the store's file name. Within a set a directory must stand before the
// entries inside it, and the entry with the empty path, the set's own directory, must come first,
// because entries are made in table order.
constexpr StoredSet kSets[] = {
    {"DS1", kSet1},
    {"DS2", kSet2},
};

// The error number is a parameter because it comes either from errno or, for entry records, from a
// return value.
std::string Errno(const std::string& what, int e) { return what + ": " + std::strerror(e); }

// Turns a table path into a host path: "SUB\DEEP\" under top becomes top/SUB/DEEP, and the empty
// path becomes top itself. A lone "/" is never stripped to nothing.
std::string HostPath(const std::string& top, const char* path) {
  std::string p = top + "/" + path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The data set name of an entry below SYS:NAME\.
std::string DataSetName(const StoredSet& set, const TreeEntry& e) {
  // Contents measures the data set's head with this name, so it must agree with the name the
  // capture uses: SYS is the work directory and set.name the directory LayOutTree makes in it, as
  // in SYS:DS2\ONECHUNK.DAT.
  return std::string("SYS:") + set.name + "\\" + e.path;
}

// The stream bytes of a file entry.
std::string Contents(const StoredSet& set, const TreeEntry& e) {
  // Text wins over size; an entry with neither, such as EMPTY.DAT, gets no bytes.
  if (e.text != nullptr) return e.text;
  uint32_t size = e.size;
  if (size == kFillOneChunk) {
    // Only the lengths of the head and tail matter here, so the metadata stays at its defaults.
    // The result is exact only as long as those lengths do not depend on the metadata's values.
    tsa::DataSetMetadata m;
    const size_t frame =
        tsa::DataSetHead(DataSetName(set, e), m).size() + tsa::DataSetTail(m).size();
    // Head, contents and tail together then come to exactly kDataBufferSize.
    size = static_cast<uint32_t>(dataset::kDataBufferSize - frame);
  }
  std::string bytes(size, '\0');
  // The pattern is the same on every run. The i / 251 term keeps it from repeating every 256
  // bytes: byte 0 is 0, while byte 256 is 7936 + 1, which is 1 in its low eight bits.
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
  return bytes;
}

// write may take fewer bytes than asked, so the loop goes on from the count reached: if 65536 of
// 70000 bytes go out, the next call offers the last 4464. An interrupted call is repeated, and
// empty data succeeds without a call.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes one directory or file, then puts its metadata on through the same descriptor. The parent
// must exist and the entry must not: mkdir and O_EXCL both refuse an existing name, so nothing is
// overwritten.
bool MakeEntry(const std::string& top, const StoredSet& set, const TreeEntry& e,
               std::string* error) {
  const std::string path = HostPath(top, e.path);
  const std::string_view p = e.path;
  // The table has no type field; an empty path or a trailing backslash marks a directory.
  const bool directory = p.empty() || p.back() == '\\';
  int fd = -1;
  if (directory) {
    if (mkdir(path.c_str(), 0755) != 0) {
      *error = Errno("cannot make " + path, errno);
      return false;
    }
    // A directory cannot be opened for writing; a read-only descriptor is enough to attach the
    // record.
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    *error = Errno("cannot open " + path, errno);
    return false;
  }
  bool ok = true;
  if (!directory && !WriteAll(fd, Contents(set, e))) {
    *error = Errno("cannot write " + path, errno);
    ok = false;
  }
  if (ok) {
    // The table is constant, so the directory bit, which follows from the path, is added to a
    // copy.
    server::EntryRecord r = e.record;
    if (directory) r.attributes |= tsa::kAttrDirectory;
    if (const int err = server::WriteEntryRecord(fd, r)) {
      *error = Errno("cannot keep the server metadata of " + path +
                         " (the file system needs user extended attributes)",
                     err);
      ok = false;
    }
  }
  if (ok && !directory) {
    // The server keeps a file's modification time in the host's; read-only
    // is also the file's cleared write bits, as the server sets them.
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(server::UnpackDateTime(e.modify));
    times[1].tv_nsec = 0;
    // This has to follow the writing of the contents, which would move the modification time to
    // now.
    if (futimens(fd, times) != 0 ||
        ((e.record.attributes & kReadOnly) != 0 && fchmod(fd, 0444) != 0)) {
      *error = Errno("cannot set the times or mode of " + path, errno);
      ok = false;
    }
  }
  // Reached on success and on failure alike once the descriptor is open, which is why the steps
  // above set ok instead of returning.
  close(fd);
  return ok;
}

}  // namespace

std::span<const StoredSet> ShippedSets() { return kSets; }

// Stops at the first entry that fails and leaves what was made so far; MakeDataSets removes the
// whole work directory.
bool LayOutTree(const std::string& root, const StoredSet& set, std::string* error) {
  const std::string top = root + "/" + set.name;
  for (const TreeEntry& e : set.entries) {
    if (!MakeEntry(top, set, e, error)) return false;
  }
  return true;
}

// Copies each data set the scan finds under `resource` into the store named by
// dataset::g_store_name, which the caller must have set. Each one is written as its name, its
// chunks and a closing boundary.
bool CaptureStore(tsa::TsaSession& session, const std::string& resource, std::string* error) {
  uint32_t sequence = 0;
  std::string name;
  tsa::ScanInformation info;
  // The scan's start already delivers the first data set, so the loop below handles a name first
  // and asks for the next one at its end.
  int32_t rc = session.ScanBegin(resource, &sequence, &name, &info);
  if (rc != 0) {
    *error = "the TSA cannot scan " + resource + ": " + tsa::TsaCodeText(rc);
    return false;
  }
  if (dataset::OpenStore('w') != 0) {
    *error = std::string("cannot open the store ") + dataset::g_store_name;
    return false;
  }
  bool ok = true;
  std::string data;
  for (;;) {
    // The name must be set before the data set's chunks are appended, since AppendChunk is not
    // given it.
    if (dataset::SetDataSetName(tsa::kNameSpaceDos, name.data(),
                                static_cast<uint16_t>(name.size())) != 0) {
      *error = "data set name too long: " + name;
      ok = false;
      break;
    }
    uint32_t handle = 0;
    rc = session.OpenForBackup(sequence, &handle);
    if (rc != 0) {
      *error = "the TSA cannot open " + name + ": " + tsa::TsaCodeText(rc);
      ok = false;
      break;
    }
    // Reads of one chunk each; a shorter read, or no data left, ends the
    // data set.
    const uint8_t parent = info.parent ? 1 : 0;
    for (;;) {
      rc = session.Read(handle, dataset::kDataBufferSize, &data);
      // Running out of data is also a non-zero code, so it has to be told apart before the general
      // error test.
      if (rc == tsa::kTsaNoMoreData) break;
      if (rc != 0) {
        *error = "the TSA cannot read " + name + ": " + tsa::TsaCodeText(rc);
        ok = false;
        break;
      }
      std::memcpy(dataset::g_data_buffer, data.data(), data.size());
      if (dataset::AppendChunk(dataset::g_data_buffer, static_cast<int32_t>(data.size()), parent,
                               0) != 0) {
        *error = std::string("cannot write the store ") + dataset::g_store_name;
        ok = false;
        break;
      }
      if (data.size() != dataset::kDataBufferSize) break;
    }
    // The handle is closed even after a failed read or append; testing ok keeps that earlier error
    // text from being replaced.
    if (session.Close(handle) != 0 && ok) {
      *error = "the TSA cannot close " + name;
      ok = false;
    }
    if (!ok) break;
    // A boundary carries no data, only its special length. It follows every complete data set, the
    // last and any empty one included.
    if (dataset::AppendChunk(nullptr, dataset::kBoundaryLength, 0, 0) != 0) {
      *error = std::string("cannot write the store ") + dataset::g_store_name;
      ok = false;
      break;
    }
    rc = session.ScanNext(sequence, &name, &info);
    if (rc == tsa::kTsaNoMoreDataSets) break;
    if (rc != 0) {
      *error = "the TSA's scan of " + resource + " failed: " + tsa::TsaCodeText(rc);
      ok = false;
      break;
    }
  }
  // Every way out of the loop comes through here; after a failure the store is closed but not
  // removed.
  dataset::CloseStore();
  return ok;
}

// Writes one store per shipped set into out_dir, which must exist and be writable. Stores finished
// before a failure stay there.
bool MakeDataSets(const std::string& out_dir, std::string* error) {
  std::string work = out_dir + "/.trees.XXXXXX";
  // mkdtemp replaces the X's in place, so from here on `work` holds the real directory name.
  if (mkdtemp(work.data()) == nullptr) {
    *error = Errno("cannot make a directory in " + out_dir, errno);
    return false;
  }
  bool ok = true;
  {
    // The inner block ends the session, and then the volumes it points to, before the work
    // directory is removed.
    server::KvrqVolumes volumes;
    volumes.Add("SYS", work);
    tsa::TsaSession session(&volumes);
    session.SetUser(0, true);  // the volume is this program's own work directory
    for (const StoredSet& set : ShippedSets()) {
      if (!LayOutTree(work, set, error)) {
        ok = false;
        break;
      }
      const std::string store = dos::DosPathOfHost(out_dir + "/" + set.name);
      // The limit leaves at least four bytes of the name buffer free beyond the terminating null.
      // An empty result means the host path has no DOS form.
      if (store.empty() || store.size() >= dataset::kStoreNameSize - 4) {
        *error = "no DOS path for " + out_dir;
        ok = false;
        break;
      }
      std::memcpy(dataset::g_store_name, store.c_str(), store.size() + 1);
      if (!CaptureStore(session, std::string("SYS:") + set.name + "\\", error)) {
        ok = false;
        break;
      }
    }
  }
  std::error_code ignored;
  // Runs on success and failure alike, and a failed removal does not change the result. Files with
  // mode 0444 do not hinder it, since deleting needs write permission on the directory, not the
  // file.
  std::filesystem::remove_all(work, ignored);
  return ok;
}

}  // namespace mkdatasets
