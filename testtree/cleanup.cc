// Cleanup: removes the test tree below the test root directory.
#include "testtree/cleanup.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "fsclient/fsclient.h"
#include "runlog/settings.h"
#include "testtree/entry.h"
#include "testtree/keywords.h"
#include "testtree/report.h"
#include "testtree/verify.h"

namespace testtree {

namespace {

using namespace tree_msg;

// A walk deeper than this many characters of path is a loop, not a tree.
constexpr size_t kLongestWalk = 2048;

void CutLastPart(std::string* path) {
  const size_t cut = path->rfind('\\');
  path->erase(cut == std::string::npos ? 0 : cut);
}

bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// A difference: an entry in `dir` whose host name no DOS name can be.
void ReportUnnamed(const std::string& dir, const std::string& escaped) {
  ReportUnnamedEntry(dir, escaped);
}

// Reports the entries of local directory `dir` that the DOS layer leaves out
// of its listings; true when there are any.
bool ReportLocalUnnamed(const std::string& dir) {
  std::vector<std::string> names;
  if (dos::ListUnnamed(dir.c_str(), &names) != dos::kOk) return false;
  for (const std::string& n : names) ReportUnnamed(dir, n);
  return !names.empty();
}

// Back to the directory that was current at start. On a server target the
// settings hold it in the server's form (SYS:\USERS\OP), which the DOS
// layer takes as the current drive's path below the drive's root.
void RestoreCurrentDirectory() {
  const char* start = runlog::g_settings.current_directory;
  if (start[0] == '\0') return;
  if (runlog::IsLocalTarget()) {
    dos::ChangeDirectory(start);
    return;
  }
  const std::string dos_path = std::string(1, static_cast<char>('A' + dos::GetCurrentDrive())) +
                               ":\\" + DriveRelativeServerPath(start);
  dos::ChangeDirectory(dos_path.c_str());
}

// True when the current drive is walked through the file server; fills
// *connection. On a GetDriveInfo failure *error is set.
bool IsServerDrive(uint16_t* connection, fsclient::DriveInfo* info, uint16_t* error) {
  *error = 0;
  dos::DriveBackend* drive = dos::GetDrive(dos::GetCurrentDrive());
  if (drive != nullptr && !drive->IsNetwork()) return false;  // a local disk
  *error = fsclient::GetDriveInfo(0, fsclient::kPathFormatServer, info);
  if (*error != fsproto::kFsOk) return false;
  *connection = info->connection;
  return (info->status & fsclient::kDriveFileServer) != 0;
}

// The server path of `name` in `parent`: parent, the separator (message 245)
// unless parent ends with one, and name.
std::string ServerJoin(const std::string& parent, const std::string& name) {
  char separator[8];
  KeywordText(kServerSeparator, separator, sizeof separator);
  if (separator[0] == '\0') std::strcpy(separator, "\\");
  std::string out = parent;
  if (out.empty() || out.back() != separator[0]) out += separator;
  return out + name;
}

int CleanupServer(int mode, uint16_t connection, const fsclient::DriveInfo& info) {
  // The create step builds below the drive's root: the test root directory
  // is the root part of the drive followed by the test directory name.
  std::string name = DriveRelativeTestRoot();
  if (name.empty() || name.find("..") != std::string::npos) {
    runlog::OperatorErrorBox(kNoTestRoot, 2);
    return 0;
  }
  std::string parent = info.root_path;
  std::string rest = name;
  const size_t cut = rest.rfind('\\');
  if (cut != std::string::npos) {
    parent = ServerJoin(parent, rest.substr(0, cut));
    name = rest.substr(cut + 1);
  }
  uint16_t handle = 0;
  if (fsclient::AllocateDirHandle(connection, 0, parent.c_str(), &handle) != fsproto::kFsOk) {
    runlog::LogPrint(3, "The directory %s must not exist.  Cleanup finished.\n", parent);
    return 1;
  }
  uint32_t sequence = 0xFFFFFFFFu;
  fsproto::EntryInfo entry;
  const bool exists = fsclient::ScanEntry(connection, handle, fsproto::kSearchDirectory, &sequence,
                                          name.c_str(), &entry) == fsproto::kFsOk;
  fsclient::ReleaseDirHandle(connection, handle);
  if (!exists) {
    runlog::LogPrint(3, "The directory %s must not exist.  Cleanup finished.\n", name);
    return 1;
  }
  if (ClearServerTree(parent.c_str(), name.c_str(), connection, mode) != 0) {
    runlog::OperatorErrorBox(kNotRemoved, 2);
    return 0;
  }
  const std::string top = ServerJoin(parent, name);
  if (mode == 1) {
    runlog::LogPrint(3, "%s deleted successfully!\n", top);
  } else {
    runlog::LogPrint(3, "%s\\*.* deleted successfully!\n", top);
  }
  return 1;
}

int CleanupLocal(int mode) {
  char root[kPathTokenSize];
  // The create step builds at "\" + test root path: that is what goes.
  // Never the drive's root: a test root that is empty or climbs out of itself
  // names no test directory.
  int drive = 0;
  std::string normal;
  if (runlog::g_settings.test_root_path[0] == '\0' ||
      ComposeEntryPath(".", root, sizeof root) != 0 ||
      dos::NormalizePath(root, &drive, &normal) != dos::kOk || normal == "\\" ||
      normal.find("\\..") != std::string::npos) {
    runlog::OperatorErrorBox(kNoTestRoot, 2);
    return 0;
  }
  const std::string p = root;
  if (PathKind(root) != 1) return 1;
  dos::ChangeDirectory("\\");
  bool ok = ClearLocalTree(root) == 0;
  if (mode == 1) {
    if (dos::RemoveDirectory(root) != dos::kOk) {
      ok = false;
    } else {
      runlog::LogPrint(3, "Deleted %s\n", p);
    }
  } else {
    char pattern[16];
    KeywordText(kEmptinessPattern, pattern, sizeof pattern);
    dos::FindData data;
    const std::string search = p + "\\" + (pattern[0] != '\0' ? pattern : "*.*");
    for (uint16_t e = dos::FindFirst(search.c_str(), runlog::kSearchEveryEntry, &data);
         e == dos::kOk; e = dos::FindNext(&data)) {
      if (!IsDotEntry(data.long_name)) ok = false;
    }
  }
  if (!ok) {
    runlog::OperatorErrorBox(kNotRemoved, 2);
    return 0;
  }
  if (mode == 1) {
    runlog::LogPrint(3, "%s deleted successfully!\n", p);
  } else {
    runlog::LogPrint(3, "%s\\*.* deleted successfully!\n", p);
  }
  return 1;
}

}  // namespace

int ClearLocalTree(const char* path) {
  const std::string p = path;
  runlog::LogPrint(3, "Deleting %s\n", p);
  int result = 0;
  dos::FindData data;
  const std::string search = p + "\\*.*";
  // The DOS layer takes the directory's listing at FindFirst, so removing
  // entries while walking it is safe. Links are listed as files and removed
  // themselves, never followed.
  for (uint16_t e = dos::FindFirst(search.c_str(), runlog::kSearchEveryEntry, &data); e == dos::kOk;
       e = dos::FindNext(&data)) {
    const std::string name = data.long_name.empty() ? data.name : data.long_name;
    if (IsDotEntry(name)) continue;
    // Whatever a listing returns, a name that could lead elsewhere once joined
    // to the path is never acted on.
    if (!dos::IsDosNameComponent(name)) {
      ReportUnnamed(p, dos::EscapeHostName(name));
      result = 1;
      continue;
    }
    const std::string child = p + "\\" + name;
    if (data.attributes & dos::kAttrDirectory) {
      if (child.size() > kLongestWalk) {
        result = 1;
        continue;
      }
      ClearLocalTree(child.c_str());
      if (dos::RemoveDirectory(child.c_str()) != dos::kOk) {
        result = 1;
      } else {
        runlog::LogPrint(3, "Deleted %s\n", child);
      }
      continue;
    }
    // The name goes, read-only or not; the file itself (which a hard link
    // may share with a file outside the tree) is never changed.
    const uint16_t error = dos::RemoveName(child.c_str());
    if (error == dos::kOk) runlog::LogPrint(3, "Deleted %s\n", child);
  }
  if (ReportLocalUnnamed(p)) result = 1;
  return result;
}

int ClearServerTree(const char* parent, const char* name, uint16_t connection, int mode) {
  std::string p = ServerJoin(parent, name);
  const std::string top = p;
  std::string r = name;
  int result = 0;
  // Differences name a directory as the checks do: from the drive's root
  // ("\K1\DIR1"), not by the server path the walk uses.
  char drive_top[kPathTokenSize];
  if (ComposeEntryPath(".", drive_top, sizeof drive_top) != 0) drive_top[0] = '\0';
  const auto report = [&](const std::string& dir, const std::string& escaped) {
    ReportUnnamed(drive_top[0] != '\0' ? drive_top + dir.substr(top.size()) : dir, escaped);
  };
  // Names a scan returned that could lead elsewhere once joined to the path:
  // reported once each, never walked into or changed.
  std::set<std::string> refused;
  const auto refuse = [&](const std::string& dir, const std::string& child) {
    if (refused.insert(dir + "\n" + child).second) report(dir, dos::EscapeHostName(child));
  };
  for (;;) {
    runlog::LogPrint(3, "Deleting %s\n", p);
    uint16_t handle = 0;
    fsclient::AllocateDirHandle(connection, 0, p.c_str(), &handle);
    // Look for a subdirectory: the walk descends into it first.
    uint32_t sequence = 0xFFFFFFFFu;
    fsproto::EntryInfo sub;
    bool found = false;
    bool bad_name = false;
    while (fsclient::ScanEntry(connection, handle, fsproto::kSearchAnySubdirectory, &sequence, "*",
                               &sub) == fsproto::kFsOk) {
      if (sub.attributes & fsproto::kEntryDirectory) {
        const std::string child(sub.name,
                                std::min<size_t>(sub.name_length, fsproto::kEntryNameMax));
        if (!dos::IsDosNameComponent(child)) {
          refuse(p, child);
          bad_name = true;
          continue;
        }
        found = true;
        break;
      }
    }
    if (found && p.size() < kLongestWalk) {
      sub.attributes = 0;
      fsclient::SetEntryInfo(connection, handle, 0xFF, sequence, fsproto::kChangeAttributes, sub);
      fsclient::ReleaseDirHandle(connection, handle);
      const std::string child(sub.name, std::min<size_t>(sub.name_length, fsproto::kEntryNameMax));
      r += "\\" + child;
      p += "\\" + child;
      continue;
    }
    uint16_t file_sequence = 0xFFFF;
    fsproto::FileInfo file;
    std::vector<fsproto::FileInfo> files;
    while (fsclient::ScanFileInfo(connection, handle, "*", fsproto::kSearchFilesHiddenSystem,
                                  &file_sequence, &file) == fsproto::kFsOk) {
      const std::string child(file.name, strnlen(file.name, sizeof file.name));
      if (!dos::IsDosNameComponent(child)) {
        refuse(p, child);
        bad_name = true;
        continue;
      }
      files.push_back(file);
    }
    // The name goes, read-only or not; the file itself (which a hard link
    // may share with a file outside the tree) keeps its attributes. A server
    // of an earlier protocol version cannot do that: there each file's entry
    // record is cleared so that erasing takes it.
    bool by_name = true;
    for (const fsproto::FileInfo& f : files) {
      if (fsclient::EraseFileName(connection, handle, f.name) == fsproto::kFsNotSupported) {
        by_name = false;
        break;
      }
    }
    if (!by_name) {
      for (fsproto::FileInfo f : files) {
        f.attributes = 0;
        f.extended_attributes = 0;
        fsclient::SetFileInfo(connection, 0, (p + "\\" + f.name).c_str(),
                              fsproto::kSearchFilesHiddenSystem, f);
      }
      fsclient::EraseFiles(connection, handle, "*", fsproto::kSearchPlainFiles);
    }
    std::vector<std::string> unnamed;
    if (fsclient::ScanUnnamedEntries(connection, handle, "", &unnamed) == fsproto::kFsOk) {
      for (const std::string& n : unnamed) report(p, n);
      if (!unnamed.empty()) bad_name = true;
    }
    fsclient::ReleaseDirHandle(connection, handle);
    if (found || bad_name) result = 1;  // too deep to walk further, or not all can go
    if (!(mode == 0 && p == top) && result == 0) {
      if (fsclient::DeleteDirectory(connection, 0, p.c_str()) != fsproto::kFsOk) {
        result = 1;
      } else {
        runlog::LogPrint(3, "Deleted %s\n", p);
      }
    }
    if (r.find('\\') == std::string::npos || result != 0) return result;
    CutLastPart(&r);
    CutLastPart(&p);
  }
}

int Cleanup(int mode) {
  uint16_t connection = 0;
  fsclient::DriveInfo info;
  uint16_t error = 0;
  const bool server = IsServerDrive(&connection, &info, &error);
  if (error != 0) {
    runlog::OperatorErrorBox(kDriveInfoFailed, 2, error);
    return 0;
  }
  const int result = server ? CleanupServer(mode, connection, info) : CleanupLocal(mode);
  RestoreCurrentDirectory();
  return result;
}

}  // namespace testtree
