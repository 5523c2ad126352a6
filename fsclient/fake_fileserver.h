// A file server in memory, for tests of the folders that use the file-server
// operations. Install it with SetFileServerClient(&fake) (FakeFileServerScope
// does and undoes that) and configure its public fields.
//
// What it models:
//   * drives: `drives` maps a drive number (1 = A) to its DriveInfo;
//     `current_drive` answers drive 0;
//   * one server: `description`, `connection_info`, `default_connection`
//     (0 = the workstation has none), bindery objects with property values;
//   * one directory tree of volume paths ("SYS:\DIR\FILE", upper case, no
//     trailing "\"; a volume root is "SYS:"): AddDirectory and AddFile put
//     entries in, Exists and Entry look at them;
//   * directory handles from AllocateDirHandle, released by ReleaseDirHandle.
// Scan sequences are 1-based positions in the sorted list of a directory's
// children. ScanEntry with search attributes that include 0x10 finds
// directories, otherwise files; hidden and system files are found only when
// the attributes ask for them. EraseFiles leaves read-only files in place.
//
// Fault injection: `fail["ScanEntry"] = code` makes every later call of that
// operation return the code (erase the key to heal it). Every call is logged
// in `calls` as "Operation arg arg" (paths as the fake resolved them).
#ifndef KX_FSCLIENT_FAKE_FILESERVER_H_
#define KX_FSCLIENT_FAKE_FILESERVER_H_

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fsclient/fsclient.h"

namespace fsclient {

// Nearly all operations follow one pattern: resolve the paths, log the call, return an injected
// failure if there is one, check the arguments, then act on the public fields. Logging comes
// before the failure, so a call that is made to fail still shows in calls. GetServerIdentity is
// the exception, as it neither logs nor looks at fail.
class FakeFileServer : public fsclient::FileServerClient {
 public:
  // ReadPropertyValue looks up upper-cased names, so an object put into bindery by hand needs its
  // name and its property keys in upper case to be found.
  struct Object {
    std::string name;  // upper case
    uint16_t type = 0;
    uint32_t id = 0;
    std::map<std::string, fsproto::PropertyValue> properties;
  };
  // entry and file are two views of the same item, returned by ScanEntry and ScanFileInfo. Code
  // that changes a name or attributes must set both, or the two scans disagree.
  struct Node {
    bool directory = false;
    fsproto::EntryInfo entry;
    fsproto::FileInfo file;
  };

  std::map<int, fsclient::DriveInfo> drives;
  // Counted from 1 = A, so 3 is C. GetDriveInfo uses it for drive 0 and ParsePath for a path
  // without a drive letter.
  int current_drive = 3;
  uint16_t default_connection = 1;
  fsproto::ServerDescription description;
  fsproto::ConnectionInfo connection_info;
  // Searched in the order of adding. A scan resumes behind the id it is given, so ids must be
  // unique and differ from 0 and 0xFFFFFFFF, which start a scan.
  std::vector<Object> bindery;
  std::map<std::string, Node> nodes;  // key: normalized volume path
  // Keyed by the method's name; a stored 0 has the same effect as no entry.
  std::map<std::string, uint16_t> fail;
  // What ScanUnnamedEntries reports per directory (normalized volume path).
  std::map<std::string, std::vector<std::string>> unnamed;
  std::vector<std::string> calls;

  FakeFileServer() {
    std::snprintf(description.company, sizeof description.company, "Tessara");
    std::snprintf(description.revision, sizeof description.revision,
                  "Tessara File Server v3.12");
    std::snprintf(connection_info.server_name, sizeof connection_info.server_name,
                  "SERVER");
    std::snprintf(connection_info.login_name, sizeof connection_info.login_name,
                  "SUPERVISOR");
  }

  // A drive of the server: root "VOL:" and current directory full path.
  void AddServerDrive(int drive, const std::string& root, const std::string& full,
                      uint16_t connection = 1) {
    fsclient::DriveInfo d;
    d.connection = connection;
    // ParsePath accepts a drive only with kDriveFileServer in its status.
    d.status = fsclient::kDriveNetwork | fsclient::kDriveFileServer;
    std::snprintf(d.root_path, sizeof d.root_path, "%s", root.c_str());
    std::snprintf(d.full_path, sizeof d.full_path, "%s", full.c_str());
    drives[drive] = d;
  }
  // Leaves out kDriveFileServer, so GetDriveInfo knows the drive while ParsePath answers
  // kFsInvalidDrive for paths on it.
  void AddLocalDrive(int drive, const std::string& full) {
    fsclient::DriveInfo d;
    d.status = fsclient::kDriveLocal;
    std::snprintf(d.full_path, sizeof d.full_path, "%s", full.c_str());
    drives[drive] = d;
  }
  // Adds a bindery object with one property value (first 10 bytes given).
  void AddObject(const std::string& name, uint16_t type, const std::string& property,
                 const uint8_t* value, size_t n) {
    // Each call adds a new object. ReadPropertyValue stops at the first one with the name and
    // type, so a second property has to go into the properties of the existing object.
    Object o;
    o.name = Upper(name);
    o.type = type;
    // The first object gets 0x1000, the next 0x1001. The id comes from the present size, so it is
    // unique as long as nothing is removed from bindery.
    o.id = static_cast<uint32_t>(0x1000 + bindery.size());
    fsproto::PropertyValue v;
    // A value longer than the field is cut to it.
    std::memcpy(v.data, value, n < sizeof v.data ? n : sizeof v.data);
    o.properties[Upper(property)] = v;
    bindery.push_back(o);
  }
  // Parents are not created. To scan the parent a test needs a handle on it, and AllocateDirHandle
  // gives one only if the parent was added too or is a volume root.
  void AddDirectory(const std::string& path, uint32_t attributes = 0) {
    Node n;
    n.directory = true;
    n.entry.attributes = attributes | fsproto::kEntryDirectory;
    SetName(Normalize(path), &n);
    nodes[Normalize(path)] = n;
  }
  // Attributes and size go into both views, so either scan reports them. An entry already at the
  // path is replaced.
  void AddFile(const std::string& path, uint8_t attributes = 0, uint32_t size = 0) {
    Node n;
    n.entry.attributes = attributes;
    n.entry.data_size = size;
    n.file.attributes = attributes;
    n.file.size = size;
    SetName(Normalize(path), &n);
    nodes[Normalize(path)] = n;
  }
  // A volume root counts here only if it was added, although IsDirectory accepts it in any case.
  bool Exists(const std::string& path) const { return nodes.count(Normalize(path)) > 0; }
  // REQUIRES: Exists(path).
  Node& At(const std::string& path) { return nodes.at(Normalize(path)); }

  // "sys:/a/b/" and "SYS:A\B" -> "SYS:\A\B"; "sys:" -> "SYS:".
  static std::string Normalize(const std::string& path) {
    std::string s = Upper(path);
    size_t colon = s.find(':');
    std::string vol = colon == std::string::npos ? "" : s.substr(0, colon + 1);
    std::string rest = colon == std::string::npos ? s : s.substr(colon + 1);
    std::string out = vol;
    std::string part;
    // Ends one component. Empty ones, from doubled or trailing separators, and "." add nothing;
    // others are joined with a single backslash.
    auto flush = [&] {
      if (part == "..") {
        size_t cut = out.rfind('\\');
        // The cut may not reach into the volume name, so ".." at the root stays there:
        // "SYS:A\..\..\B" becomes "SYS:\B".
        if (cut != std::string::npos && cut >= vol.size()) out.resize(cut);
      } else if (!part.empty() && part != ".") {
        out += "\\" + part;
      }
      part.clear();
    };
    for (char c : rest) {
      if (c == '\\' || c == '/') flush(); else part += c;
    }
    // The last component has no separator behind it to end it.
    flush();
    return out;
  }

  // FileServerClient.
  uint16_t GetDriveInfo(int drive, int path_format, fsclient::DriveInfo* info) override {
    Log("GetDriveInfo " + std::to_string(drive) + " " + std::to_string(path_format));
    if (uint16_t f = Failure("GetDriveInfo")) return f;
    auto it = drives.find(drive == 0 ? current_drive : drive);
    if (it == drives.end()) return fsproto::kFsInvalidDrive;
    *info = it->second;
    return fsproto::kFsOk;
  }
  uint16_t GetServerDescription(uint16_t connection, fsproto::ServerDescription* d) override {
    Log("GetServerDescription " + std::to_string(connection));
    if (uint16_t f = Failure("GetServerDescription")) return f;
    // Connection 0 is refused; any other number gets the same description, as there is one server.
    if (connection == 0) return fsproto::kFsInvalidConnection;
    *d = description;
    return fsproto::kFsOk;
  }
  uint16_t GetConnectionInfo(uint16_t connection, uint16_t size,
                             fsproto::ConnectionInfo* info) override {
    Log("GetConnectionInfo " + std::to_string(connection) + " " + std::to_string(size));
    if (uint16_t f = Failure("GetConnectionInfo")) return f;
    if (connection == 0) return fsproto::kFsInvalidConnection;
    // Checked before the copy, so *info is left alone when the caller's size is too small.
    if (size < fsproto::kConnectionInfoSize) return fsproto::kFsBufferTooSmall;
    *info = connection_info;
    return fsproto::kFsOk;
  }
  // The fingerprint GetServerIdentity gives (empty: a plain connection).
  std::string identity;
  uint16_t GetServerIdentity(uint16_t connection, std::string* fingerprint) override {
    (void)connection;
    *fingerprint = identity;
    return fsproto::kFsOk;
  }
  uint16_t GetDefaultConnection(uint16_t* connection) override {
    Log("GetDefaultConnection");
    if (uint16_t f = Failure("GetDefaultConnection")) return f;
    if (default_connection == 0) return fsproto::kFsNotDefaultConnection;
    *connection = default_connection;
    return fsproto::kFsOk;
  }
  uint16_t ScanBinderyObject(uint16_t connection, const char* name, uint16_t type,
                             uint32_t* object_id, fsproto::BinderyObject* object) override {
    Log("ScanBinderyObject " + std::string(name ? name : "") + " " + Hex(type));
    if (uint16_t f = Failure("ScanBinderyObject")) return f;
    if (connection == 0) return fsproto::kFsInvalidConnection;
    // With a previous id the loop passes over objects up to and including that one: given 0x1000,
    // the search goes on at 0x1001. An id that is not in bindery never starts it and ends in
    // kFsNoSuchObject.
    bool started = *object_id == 0 || *object_id == 0xFFFFFFFFu;
    for (const Object& o : bindery) {
      if (!started) {
        if (o.id == *object_id) started = true;
        continue;
      }
      // The type must be equal while the name may hold wildcards. A null name acts as an empty
      // pattern, which matches no named object.
      if (o.type == type && Match(name ? name : "", o.name)) {
        *object_id = o.id;
        object->object_id = o.id;
        object->object_type = o.type;
        std::snprintf(object->name, sizeof object->name, "%s", o.name.c_str());
        return fsproto::kFsOk;
      }
    }
    return fsproto::kFsNoSuchObject;
  }
  uint16_t ReadPropertyValue(uint16_t connection, const char* object_name, uint16_t type,
                             const char* property, uint8_t segment,
                             fsproto::PropertyValue* value) override {
    Log("ReadPropertyValue " + std::string(object_name ? object_name : "") + " " +
        Hex(type) + " " + (property ? property : "") + " " + std::to_string(segment));
    if (uint16_t f = Failure("ReadPropertyValue")) return f;
    if (connection == 0) return fsproto::kFsInvalidConnection;
    for (const Object& o : bindery) {
      // Unlike in the scan, the name is compared whole and wildcards have no meaning.
      if (o.type != type || o.name != Upper(object_name ? object_name : "")) continue;
      auto p = o.properties.find(Upper(property ? property : ""));
      // A value has just segment 1, so a caller that reads on to segment 2 gets kFsNoSuchProperty.
      if (p == o.properties.end() || segment != 1) return fsproto::kFsNoSuchProperty;
      *value = p->second;
      return fsproto::kFsOk;
    }
    return fsproto::kFsNoSuchObject;
  }
  uint16_t ParsePath(const char* path, uint16_t* connection, uint16_t* base_handle,
                     char* relative) override {
    std::string p = path ? path : "";
    Log("ParsePath " + p);
    if (uint16_t f = Failure("ParsePath")) return f;
    int drive = current_drive;
    // "F:X" selects drive 6 and leaves "X".
    if (p.size() >= 2 && p[1] == ':') {
      drive = Upper(p.substr(0, 1))[0] - 'A' + 1;
      p = p.substr(2);
    }
    auto it = drives.find(drive);
    if (it == drives.end() || !(it->second.status & fsclient::kDriveFileServer))
      return fsproto::kFsInvalidDrive;
    // A leading separator starts from the drive's root, anything else from its current directory.
    // With root "SYS:" and full path "SYS:\DIR", "F:\X" becomes "SYS:\X" and "F:X" becomes
    // "SYS:\DIR\X".
    std::string full;
    if (!p.empty() && (p[0] == '\\' || p[0] == '/'))
      full = std::string(it->second.root_path) + p;
    else
      full = std::string(it->second.full_path) + "\\" + p;
    // Also removes the trailing backslash that an empty rest, as in "F:", leaves behind.
    full = Normalize(full);
    *connection = it->second.connection;
    *base_handle = 0;
    // The caller's buffer must hold 256 bytes. It gets the complete volume path, which goes with
    // base handle 0, as Resolve then takes the path alone.
    std::snprintf(relative, 256, "%s", full.c_str());
    return fsproto::kFsOk;
  }
  uint16_t AllocateDirHandle(uint16_t connection, uint16_t base, const char* path,
                             uint16_t* handle) override {
    std::string dir = Resolve(base, path);
    Log("AllocateDirHandle " + dir);
    if (uint16_t f = Failure("AllocateDirHandle")) return f;
    if (connection == 0) return fsproto::kFsInvalidConnection;
    // dir is empty when base is a handle that is not in use.
    if (dir.empty() || !IsDirectory(dir)) return fsproto::kFsInvalidPath;
    // Takes the lowest free number, so released ones are given out again. It starts at 1 because 0
    // stands for no base handle.
    uint16_t h = 1;
    while (handles_.count(h)) ++h;
    handles_[h] = dir;
    *handle = h;
    return fsproto::kFsOk;
  }
  uint16_t ReleaseDirHandle(uint16_t connection, uint16_t handle) override {
    Log("ReleaseDirHandle " + std::to_string(handle));
    if (uint16_t f = Failure("ReleaseDirHandle")) return f;
    (void)connection;
    // erase returns the number of entries removed, so releasing a handle twice gives
    // kFsInvalidDirHandle the second time.
    return handles_.erase(handle) ? fsproto::kFsOk : fsproto::kFsInvalidDirHandle;
  }
  uint16_t ScanEntry(uint16_t connection, uint16_t handle, uint16_t attrs, uint32_t* sequence,
                     const char* pattern, fsproto::EntryInfo* info) override {
    (void)connection;
    std::string dir = HandleDir(handle);
    Log("ScanEntry " + dir + " " + Hex(attrs) + " " + (pattern ? pattern : ""));
    if (uint16_t f = Failure("ScanEntry")) return f;
    if (dir.empty()) return fsproto::kFsInvalidDirHandle;
    // The list is built afresh on each call, so a sequence keeps its meaning only while no child
    // is added or removed.
    std::vector<std::string> kids = Children(dir);
    // Both 0 and 0xFFFFFFFF start a scan. For children A (file), B (directory) and C (file), a
    // file scan returns A with sequence 1, then starts at index 1, passes over B and returns C
    // with sequence 3.
    size_t start = *sequence == 0xFFFFFFFFu ? 0 : *sequence;
    for (size_t i = start; i < kids.size(); ++i) {
      Node& n = nodes[kids[i]];
      if (!Fits(n, attrs) || !Match(pattern ? pattern : "*", n.entry.name)) continue;
      *sequence = static_cast<uint32_t>(i + 1);
      *info = n.entry;
      info->scan_sequence = *sequence;
      return fsproto::kFsOk;
    }
    return fsproto::kFsNoMoreEntries;
  }
  uint16_t SetEntryInfo(uint16_t connection, uint16_t handle, uint8_t attrs, uint32_t sequence,
                        uint32_t mask, const fsproto::EntryInfo& info) override {
    (void)connection;
    (void)attrs;
    std::string dir = HandleDir(handle);
    Log("SetEntryInfo " + dir + " " + std::to_string(sequence) + " " + Hex(mask));
    if (uint16_t f = Failure("SetEntryInfo")) return f;
    if (dir.empty()) return fsproto::kFsInvalidDirHandle;
    std::vector<std::string> kids = Children(dir);
    // The sequence is the one ScanEntry returned and counts files and directories alike, so the
    // entry is at sequence - 1.
    if (sequence == 0 || sequence > kids.size()) return fsproto::kFsNoMoreEntries;
    Node& n = nodes[kids[sequence - 1]];
    // The directory bit is put back whatever the caller passes, so a change of attributes cannot
    // turn a directory into a file.
    if (mask & fsproto::kChangeAttributes) {
      n.entry.attributes =
          info.attributes | (n.directory ? uint32_t{fsproto::kEntryDirectory} : 0u);
      n.file.attributes = static_cast<uint8_t>(info.attributes);
    }
    // The date is the high half and the time the low half, and each mask bit replaces its own
    // half. From 0x12345678, a date change with 0xAAAABBBB gives 0xAAAA5678.
    uint32_t dt = n.entry.creation_date_time;
    if (mask & fsproto::kChangeCreationDate)
      dt = (dt & 0xFFFF) | (info.creation_date_time & 0xFFFF0000u);
    if (mask & fsproto::kChangeCreationTime)
      dt = (dt & 0xFFFF0000u) | (info.creation_date_time & 0xFFFF);
    n.entry.creation_date_time = dt;
    if (mask & fsproto::kChangeInheritedRights)
      n.entry.inherited_rights_mask = info.inherited_rights_mask;
    if ((mask & fsproto::kChangeMaximumSpace) && n.directory)
      n.entry.maximum_space = info.maximum_space;
    return fsproto::kFsOk;
  }
  uint16_t ScanFileInfo(uint16_t connection, uint16_t handle, const char* pattern, uint8_t attrs,
                        uint16_t* sequence, fsproto::FileInfo* info) override {
    (void)connection;
    std::string dir = HandleDir(handle);
    Log("ScanFileInfo " + dir + " " + (pattern ? pattern : "") + " " + Hex(attrs));
    if (uint16_t f = Failure("ScanFileInfo")) return f;
    if (dir.empty()) return fsproto::kFsInvalidDirHandle;
    std::vector<std::string> kids = Children(dir);
    // The sequence has 16 bits here, so the value that starts a scan is 0xFFFF.
    size_t start = *sequence == 0xFFFF ? 0 : *sequence;
    for (size_t i = start; i < kids.size(); ++i) {
      Node& n = nodes[kids[i]];
      // With the directory bit in attrs nothing is found, since Fits then wants a directory and
      // directories are passed over.
      if (n.directory || !Fits(n, attrs) || !Match(pattern ? pattern : "*", n.file.name))
        continue;
      *sequence = static_cast<uint16_t>(i + 1);
      *info = n.file;
      return fsproto::kFsOk;
    }
    return fsproto::kFsNoMoreEntries;
  }
  uint16_t SetFileInfo(uint16_t connection, uint16_t handle, const char* path, uint8_t attrs,
                       const fsproto::FileInfo& info) override {
    (void)connection;
    (void)attrs;
    std::string p = Resolve(handle, path);
    Log("SetFileInfo " + p);
    if (uint16_t f = Failure("SetFileInfo")) return f;
    auto it = nodes.find(p);
    // A missing file, a directory and a base handle that is not in use all get the same answer.
    if (p.empty() || it == nodes.end() || it->second.directory) return fsproto::kFsNoMoreEntries;
    // Just the attributes and extended attributes are taken from info; name and size stay. The
    // entry view is updated too, so that ScanEntry shows the change.
    it->second.file.attributes = info.attributes;
    it->second.file.extended_attributes = info.extended_attributes;
    it->second.entry.attributes = info.attributes;
    return fsproto::kFsOk;
  }
  uint16_t EraseFiles(uint16_t connection, uint16_t handle, const char* pattern,
                      uint8_t attrs) override {
    (void)connection;
    std::string dir = HandleDir(handle);
    Log("EraseFiles " + dir + " " + (pattern ? pattern : "") + " " + Hex(attrs));
    if (uint16_t f = Failure("EraseFiles")) return f;
    if (dir.empty()) return fsproto::kFsInvalidDirHandle;
    bool any = false;
    // Children returns a list of its own, so erasing from nodes inside the loop does not disturb
    // the iteration.
    for (const std::string& k : Children(dir)) {
      Node& n = nodes[k];
      if (n.directory || !Fits(n, attrs) || !Match(pattern ? pattern : "*", n.file.name))
        continue;
      if (n.file.attributes & fsproto::kEntryReadOnly) continue;
      nodes.erase(k);
      any = true;
    }
    // If the matching files are all read-only, nothing is erased and the answer is the same as for
    // no match.
    return any ? fsproto::kFsOk : fsproto::kFsNoMoreEntries;
  }
  uint16_t DeleteDirectory(uint16_t connection, uint16_t handle, const char* path) override {
    (void)connection;
    std::string p = Resolve(handle, path);
    Log("DeleteDirectory " + p);
    if (uint16_t f = Failure("DeleteDirectory")) return f;
    // A volume root passes IsDirectory, so the colon at its end is what keeps it from being
    // deleted. The test for an empty path must come first, as back() needs a character.
    if (p.empty() || !IsDirectory(p) || p.back() == ':') return fsproto::kFsInvalidPath;
    // Names set in unnamed count as content, so a directory that looks empty in a scan can still
    // refuse to go.
    if (!Children(p).empty() || !unnamed[p].empty()) return fsproto::kFsDirectoryNotEmpty;
    nodes.erase(p);
    return fsproto::kFsOk;
  }

  uint16_t EraseFileName(uint16_t connection, uint16_t handle, const char* path) override {
    (void)connection;
    std::string p = Resolve(handle, path);
    Log("EraseFileName " + p);
    if (uint16_t f = Failure("EraseFileName")) return f;
    auto it = nodes.find(p);
    // Takes one exact path without wildcards and, unlike EraseFiles, does not look at the
    // read-only attribute.
    if (p.empty() || it == nodes.end() || it->second.directory) return fsproto::kFsInvalidPath;
    nodes.erase(it);
    return fsproto::kFsOk;
  }
  uint16_t ScanUnnamedEntries(uint16_t connection, uint16_t handle, const char* path,
                              std::vector<std::string>* names) override {
    (void)connection;
    std::string p = Resolve(handle, path);
    Log("ScanUnnamedEntries " + p);
    if (uint16_t f = Failure("ScanUnnamedEntries")) return f;
    // A path with nothing set in unnamed gives an empty list, not an error.
    if (p.empty() || !IsDirectory(p)) return fsproto::kFsInvalidPath;
    *names = unnamed[p];
    return fsproto::kFsOk;
  }

 private:
  static std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u;
  }
  // Digits are upper case and not padded, so 0x10 is logged as "0x10"; tests that compare calls
  // depend on this form.
  static std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
  }
  // "*" and "?" wildcards, case-insensitive.
  static bool Match(const std::string& pat, const std::string& name) {
    // star is the place of the last '*' in the pattern and mark the point in the name up to which
    // it has taken characters. On a mismatch it takes one more and matching resumes behind it: for
    // "*.TXT" and "A.B.TXT" it takes "A", then "A.B". There is no special case for "*.*", which
    // needs a dot in the name.
    std::string p = Upper(pat), n = Upper(name);
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
      if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) { ++pi; ++ni; }
      else if (pi < p.size() && p[pi] == '*') { star = pi++; mark = ni; }
      else if (star != std::string::npos) { pi = star + 1; ni = ++mark; }
      else return false;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up, so a pattern with anything but stars left over does not match.
    return pi == p.size();
  }
  static bool Fits(const Node& n, uint16_t attrs) {
    if (attrs & fsproto::kEntryDirectory) return n.directory;
    if (n.directory) return false;
    // The file view decides, so a hidden or system bit set in entry alone has no effect here.
    uint8_t a = n.file.attributes;
    if ((a & fsproto::kEntryHidden) && !(attrs & fsproto::kEntryHidden)) return false;
    if ((a & fsproto::kEntrySystem) && !(attrs & fsproto::kEntrySystem)) return false;
    return true;
  }
  static void SetName(const std::string& full, Node* n) {
    size_t cut = full.rfind('\\');
    // A volume root has no backslash and keeps its whole name, such as "SYS:".
    std::string name = cut == std::string::npos ? full : full.substr(cut + 1);
    std::snprintf(n->entry.name, sizeof n->entry.name, "%s", name.c_str());
    // Counted after the copy, so the length fits the stored name even if it was cut.
    n->entry.name_length = static_cast<uint8_t>(std::strlen(n->entry.name));
    std::snprintf(n->file.name, sizeof n->file.name, "%s", name.c_str());
  }
  bool IsDirectory(const std::string& p) const {
    if (!p.empty() && p.back() == ':') return true;  // a volume root
    auto it = nodes.find(p);
    return it != nodes.end() && it->second.directory;
  }
  std::vector<std::string> Children(const std::string& dir) const {
    std::vector<std::string> out;
    // The backslash at the end keeps "SYS:\AB" from counting as a child of "SYS:\A".
    std::string prefix = dir + "\\";
    // The map is sorted, so paths with this prefix stand together from lower_bound on, and the
    // first other key ends the search.
    for (auto it = nodes.lower_bound(prefix); it != nodes.end(); ++it) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) break;
      // Another backslash behind the prefix marks an entry further down the tree, which is not a
      // direct child.
      if (it->first.find('\\', prefix.size()) == std::string::npos) out.push_back(it->first);
    }
    return out;
  }
  // An empty string means that the handle is not in use; callers turn it into an error code.
  std::string HandleDir(uint16_t handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? std::string() : it->second;
  }
  // base handle + path; a path with a volume ("SYS:...") stands alone. Empty
  // when the base handle is not in use.
  std::string Resolve(uint16_t base, const char* path) const {
    std::string p = path ? path : "";
    if (p.find(':') != std::string::npos || base == 0) return Normalize(p);
    std::string dir = HandleDir(base);
    if (dir.empty()) return "";
    return Normalize(dir + "\\" + p);
  }
  // Returns 0 when no failure is set, which lets callers test and return the code in one if
  // statement.
  uint16_t Failure(const std::string& op) const {
    auto it = fail.find(op);
    return it == fail.end() ? 0 : it->second;
  }
  void Log(const std::string& s) { calls.push_back(s); }

  // Maps a handle to its normalized directory. Numbers are shared by all connections, and deleting
  // a directory leaves its handles in place.
  std::map<uint16_t, std::string> handles_;
};

// Installs a FakeFileServer for the lifetime of the scope.
class FakeFileServerScope {
 public:
  // The initializer runs before the body, so the former client is saved before the fake replaces
  // it. The fake is not owned and must outlive the scope.
  explicit FakeFileServerScope(FakeFileServer* fake) : previous_(fsclient::GetFileServerClient()) {
    fsclient::SetFileServerClient(fake);
  }
  // Nested scopes must end in reverse order, or an earlier fake is put back after its own scope
  // has ended.
  ~FakeFileServerScope() { fsclient::SetFileServerClient(previous_); }
  // A copy would restore the former client a second time.
  FakeFileServerScope(const FakeFileServerScope&) = delete;
  FakeFileServerScope& operator=(const FakeFileServerScope&) = delete;

 private:
  fsclient::FileServerClient* previous_;
};

}  // namespace fsclient

#endif  // KX_FSCLIENT_FAKE_FILESERVER_H_
