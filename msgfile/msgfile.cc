#include "msgfile/msgfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "dos/dos.h"
#include "msgfile/format.h"

namespace msgfile {

namespace {

// The catalogue reads only this many bytes to find the end-of-header mark.
constexpr uint32_t kHeaderScan = 410;
// Bytes after the 0x1A mark that precede the index.
constexpr uint32_t kSkippedBytes = 6;
constexpr uint8_t kEndOfHeader = 0x1A;
constexpr int kFirstRegistered = -2;
constexpr int kLastRegistered = -42;
constexpr int kRegisteredCount = kFirstRegistered - kLastRegistered + 1;  // 41
// Fetches nested this deep that still yield no text end the program.
constexpr int kFatalDepth = 3;

const char kEmpty[] = "";

struct Slot {
  int handle = -1;
  int64_t index_base = -1;  // -1: the slot is closed
  std::string path;
  std::unique_ptr<char[]> buffer;
  size_t buffer_size = 0;
};

struct Catalogue {
  Slot slots[kMessageSlots];
  bool slots_set_up = false;
  size_t buffer_size = 2048;
  const char* registered[kRegisteredCount] = {};
  std::string load_directory;
  bool load_directory_set = false;
  int fetches_in_progress = 0;
  std::string program_file_path;  // last path opened into slot 1
  MessageHooks hooks;
};

Catalogue& State() {
  static Catalogue catalogue;
  return catalogue;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\DIR\" for the current directory of drive (0 = A).
std::string CurrentDirectoryOf(int drive) {
  std::string dir;
  if (dos::GetCurrentDirectory(drive + 1, &dir) != dos::kOk) dir.clear();
  std::string out = kxfmt::Format("%c:\\%s", 'A' + drive, dir);
  if (!IsSeparator(out.back())) out += '\\';
  return out;
}

// The load directory without its last component ("C:\KX\" -> "C:\"), or ""
// when it has none (it ends in ":" or is the root of a drive).
std::string ParentDirectory(const std::string& dir) {
  if (dir.empty() || dir.back() == ':') return "";
  size_t end = dir.size();
  while (end > 0 && IsSeparator(dir[end - 1])) --end;
  if (end == 0 || dir[end - 1] == ':') return "";  // a root
  size_t cut = dir.find_last_of("\\/:", end - 1);
  if (cut == std::string::npos) return "";
  return dir.substr(0, cut + 1);
}

// True when path names an existing normal or read-only file.
bool FileExists(const std::string& path) {
  if (path.empty() || path.size() >= kMessagePathSize) return false;
  uint8_t attributes = 0;
  if (dos::GetAttributes(path.c_str(), &attributes) != dos::kOk) return false;
  return (attributes & (dos::kAttrDirectory | dos::kAttrVolume | dos::kAttrHidden |
                        dos::kAttrSystem)) == 0;
}

// Writes the found path, full and upper-cased, into out.
bool Found(const std::string& candidate, char* out) {
  std::string full = candidate;
  int drive = 0;
  std::string absolute;
  if (dos::NormalizePath(candidate.c_str(), &drive, &absolute) == dos::kOk) {
    full = kxfmt::Format("%c:%s", 'A' + drive, absolute);
  }
  full = dos::UpperCaseString(full);
  if (full.size() >= kMessagePathSize) return false;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return true;
}

// While a search takes only files on local drives (the display driver file):
// where the found files on network drives are listed, else nullptr.
std::vector<std::string>* g_network_files_passed_over = nullptr;

// True when the drive of a DOS path is a network drive.
bool OnNetworkDrive(const std::string& path) {
  int drive = 0;
  std::string absolute;
  if (dos::NormalizePath(path.c_str(), &drive, &absolute) != dos::kOk) return false;
  const dos::DriveBackend* backend = dos::GetDrive(drive);
  return backend != nullptr && backend->IsNetwork();
}

bool TryPath(const std::string& candidate, char* out) {
  if (!FileExists(candidate)) return false;
  if (g_network_files_passed_over != nullptr && OnNetworkDrive(candidate)) {
    char full[kMessagePathSize];
    if (Found(candidate, full)) g_network_files_passed_over->push_back(full);
    return false;
  }
  return Found(candidate, out);
}

// Tries "<base>NLS\<L>\<name>" for every language L of the list (blanks
// around a name are ignored).
bool TryLanguages(const std::string& base, const std::string& languages,
                  const std::string& name, char* out) {
  size_t start = 0;
  while (start <= languages.size()) {
    size_t comma = languages.find(',', start);
    if (comma == std::string::npos) comma = languages.size();
    std::string language = languages.substr(start, comma - start);
    size_t first = language.find_first_not_of(" \t");
    size_t last = language.find_last_not_of(" \t");
    language = first == std::string::npos ? "" : language.substr(first, last - first + 1);
    if (!language.empty() && TryPath(base + "NLS\\" + language + "\\" + name, out)) return true;
    start = comma + 1;
  }
  return false;
}

// Tries "<base>NLS\<S>\<name>" for every subdirectory S of "<base>NLS", in the
// order the directory listing gives them ("." included).
bool TryNlsSubdirectories(const std::string& base, const std::string& name, char* out) {
  dos::FindData data;
  std::string pattern = base + "NLS\\*.*";
  for (uint16_t rc = dos::FindFirst(pattern.c_str(), dos::kAttrDirectory, &data);
       rc == dos::kOk; rc = dos::FindNext(&data)) {
    if (!(data.attributes & dos::kAttrDirectory)) continue;
    std::string sub = data.long_name.empty() ? std::string(data.name) : data.long_name;
    if (TryPath(base + "NLS\\" + sub + "\\" + name, out)) return true;
  }
  return false;
}

// Every directory of PATH, from the left.
bool TryPathDirectories(const std::string& name, char* out) {
  const char* path = dos::GetEnv("PATH");
  if (path == nullptr) return false;
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t semi = list.find(';', start);
    if (semi == std::string::npos) semi = list.size();
    std::string dir = list.substr(start, semi - start);
    if (!dir.empty()) {
      if (!IsSeparator(dir.back()) && dir.back() != ':') dir += '\\';
      if (TryPath(dir + name, out)) return true;
    }
    start = semi + 1;
  }
  return false;
}

// The current directory, then every directory of PATH.
bool TryPathSearch(const std::string& name, char* out) {
  if (TryPath(CurrentDirectoryOf(dos::GetCurrentDrive()) + name, out)) return true;
  return TryPathDirectories(name, out);
}

void ReleaseSlot(Slot& slot) {
  if (slot.handle >= 0) dos::Close(slot.handle);
  slot = Slot();
}

}  // namespace

void SetLoadDirectory(const char* program_path) {
  Catalogue& c = State();
  std::string dir = program_path ? program_path : "";
  if (dir.size() >= kMessagePathSize) dir.resize(kMessagePathSize - 1);
  // Code page 437 has no double-byte characters, so every byte is one character.
  size_t dot = dir.rfind('.');
  if (dot == std::string::npos) {
    dir.clear();
  } else {
    size_t k = dot;
    while (k > 0 && !IsSeparator(dir[k]) && dir[k] != ':') --k;
    if (IsSeparator(dir[k]) || dir[k] == ':') dir.resize(k + 1);
    else dir.clear();
  }
  if (dir.empty()) {
    dir = CurrentDirectoryOf(dos::GetCurrentDrive());
  } else if (dir.size() == 2 && dir[1] == ':') {
    int drive = dos::UpperCase(static_cast<uint8_t>(dir[0])) - 'A';
    if (drive >= 0 && drive < 26) dir = CurrentDirectoryOf(drive);
  }
  if (!IsSeparator(dir.back())) dir += '\\';
  if (dir.size() >= kMessagePathSize) dir.resize(kMessagePathSize - 1);
  c.load_directory = dir;
  c.load_directory_set = true;
}

const char* GetLoadDirectory() { return State().load_directory.c_str(); }

int FindMessageFile(const char* file_name, char* path) {
  path[0] = '\0';
  if (file_name == nullptr || *file_name == '\0' || std::strpbrk(file_name, "*?")) return 1;
  const Catalogue& c = State();
  const std::string name = file_name;
  const std::string& load = c.load_directory;
  const std::string parent = ParentDirectory(load);
  const char* languages = dos::GetEnv("TXLANGUAGE");

  if (TryPath(name, path)) return 0;
  if (languages != nullptr) {
    if (TryLanguages(load, languages, name, path)) return 0;
    if (!parent.empty() && TryLanguages(parent, languages, name, path)) return 0;
  }
  if (!load.empty() && TryPath(load + name, path)) return 0;
  if (TryPathSearch(name, path)) return 0;
  if (TryNlsSubdirectories(load, name, path)) return 0;
  if (!parent.empty() && TryNlsSubdirectories(parent, name, path)) return 0;
  path[0] = '\0';
  return 1;
}

int FindDriverFile(const char* file_name, char* path, std::vector<std::string>* passed_over) {
  path[0] = '\0';
  if (file_name == nullptr || *file_name == '\0' || std::strpbrk(file_name, "*?")) return 1;
  std::vector<std::string> ignored;
  g_network_files_passed_over = passed_over != nullptr ? passed_over : &ignored;
  struct EndSearch {
    ~EndSearch() { g_network_files_passed_over = nullptr; }
  } end_search;
  const std::string name = file_name;
  const std::string& load = State().load_directory;
  const std::string parent = ParentDirectory(load);
  if (TryPath(name, path)) return 0;
  if (TryPathDirectories(name, path)) return 0;
  if (!load.empty() && TryPath(load + name, path)) return 0;
  if (TryNlsSubdirectories(load, name, path)) return 0;
  if (!parent.empty() && TryNlsSubdirectories(parent, name, path)) return 0;
  path[0] = '\0';
  return 1;
}

int OpenMessageFile(int slot, const char* file_name) {
  Catalogue& c = State();
  if (!c.slots_set_up) {
    for (Slot& s : c.slots) s = Slot();
    c.slots_set_up = true;
  }
  if (!c.load_directory_set) return -7;
  char path[kMessagePathSize];
  if (FindMessageFile(file_name, path) != 0) return -1;

  int handle = -1;
  uint16_t rc = dos::Open(path, dos::kAccessRead | dos::kShareDenyNone, &handle);
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) return -1;
  if (rc != dos::kOk) return -2;

  size_t size = c.buffer_size;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kHeaderScan]);
  if (!buffer || !scratch) {
    dos::Close(handle);
    return -3;
  }
  buffer[0] = '\0';
  uint32_t got = 0;
  if (dos::Read(handle, scratch.get(), kHeaderScan, &got) != dos::kOk || got == 0) {
    dos::Close(handle);
    return -4;
  }
  // A file without the mark in its first bytes is damaged: it reads as a file
  // that cannot be read.
  uint32_t mark = 0;
  while (mark < got && scratch[mark] != kEndOfHeader) ++mark;
  scratch.reset();
  if (mark == got) {
    dos::Close(handle);
    return -4;
  }
  int64_t index_base = int64_t{mark} + 1 + kSkippedBytes;

  int chosen = -1;
  if (slot == -1) {
    for (int k = 1; k < kMessageSlots && chosen < 0; ++k) {
      if (c.slots[k].index_base < 0) chosen = k;
    }
  } else if (slot >= 0 && slot < kMessageSlots) {
    if (c.slots[slot].index_base >= 0) {
      dos::Close(handle);
      return -6;
    }
    chosen = slot;
  }
  if (chosen < 0) {
    dos::Close(handle);
    return -5;
  }

  Slot& s = c.slots[chosen];
  s.handle = handle;
  s.index_base = index_base;
  s.path = path;
  s.buffer = std::move(buffer);
  s.buffer_size = size;
  if (chosen == 1) c.program_file_path = path;
  return chosen;
}

const char* GetMessageText(int slot, uint16_t number) {
  Catalogue& c = State();
  if (!c.slots_set_up) return kEmpty;
  if (number & 0x8000) {
    if (c.slots[0].index_base < 0) return kEmpty;
    slot = 0;
    number &= 0x7FFF;
  }
  if (slot < 0 || slot >= kMessageSlots) return kEmpty;
  Slot& s = c.slots[slot];
  if (s.index_base < 0) return kEmpty;

  int64_t entry_at = s.index_base + 4 * static_cast<int64_t>(number);
  uint32_t pos = 0;
  if (dos::Seek(s.handle, entry_at, dos::kSeekSet, &pos) != dos::kOk || pos != entry_at) {
    return kEmpty;
  }
  uint8_t raw[4];
  uint32_t got = 0;
  if (dos::Read(s.handle, raw, sizeof raw, &got) != dos::kOk || got != sizeof raw) {
    return kEmpty;  // beyond the end of the index, or a failed read
  }
  uint32_t entry = 0;
  bytes::Reader reader(raw, sizeof raw);
  reader.ReadU32LE(&entry);
  int64_t text_at = s.index_base + static_cast<int64_t>(entry);
  if (text_at > 0xFFFFFFFFll) return kEmpty;
  if (dos::Seek(s.handle, text_at, dos::kSeekSet, &pos) != dos::kOk || pos != text_at) {
    return kEmpty;
  }
  // Read at most the size in force now, and never more than this slot's own
  // buffer (it may have been allocated under a smaller size).
  uint32_t want = static_cast<uint32_t>(c.buffer_size < s.buffer_size ? c.buffer_size
                                                                       : s.buffer_size);
  if (want == 0) return kEmpty;
  if (dos::Read(s.handle, s.buffer.get(), want, &got) != dos::kOk) return kEmpty;
  if (got < want) s.buffer[got] = '\0';  // the last text of a cut-off file
  s.buffer[want - 1] = '\0';
  return s.buffer.get();
}

const char* GetMessage(int16_t number) {
  Catalogue& c = State();
  ++c.fetches_in_progress;
  const char* text;
  if (number >= 0) {
    text = GetMessageText(1, static_cast<uint16_t>(number));
  } else if (number == -1) {
    text = kEmpty;
  } else if (number >= kLastRegistered) {
    text = c.registered[kFirstRegistered - number];
    if (text == nullptr) text = kEmpty;
  } else {
    text = GetMessageText(0, static_cast<uint16_t>(number));
  }
  if (*text != '\0' || c.fetches_in_progress < kFatalDepth) {
    --c.fetches_in_progress;
    return text;
  }
  // Fetches nested this deep fail only when the message files themselves can
  // no longer be read: nothing can be shown any more.
  if (c.hooks.fatal_shutdown) c.hooks.fatal_shutdown();
  std::string line = kxfmt::Format("Unable to access the message file \"%s\".\r\n",
                                 c.program_file_path.empty() ? "KELVADEX.MSG"
                                                             : c.program_file_path);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::exit(1);
}

void RegisterMessageText(int16_t number, const char* text) {
  Catalogue& c = State();
  if (number <= kFirstRegistered && number >= kLastRegistered) {
    c.registered[kFirstRegistered - number] = text;
    return;
  }
  if (c.hooks.error_box) c.hooks.error_box(LibraryMessage(88), 2, number);
}

void CloseMessageFile(int slot) {
  Catalogue& c = State();
  if (!c.slots_set_up || slot < 0 || slot >= kMessageSlots) return;
  ReleaseSlot(c.slots[slot]);
}

void CloseAllMessageFiles() {
  Catalogue& c = State();
  for (Slot& s : c.slots) ReleaseSlot(s);
  c.slots_set_up = false;
}

void SetMessageBufferSize(size_t size) {
  if (size > 0) State().buffer_size = size;
}

const char* MessageFilePath(int slot) {
  const Catalogue& c = State();
  if (!c.slots_set_up || slot < 0 || slot >= kMessageSlots) return kEmpty;
  return c.slots[slot].path.c_str();
}

void SetMessageHooks(const MessageHooks& hooks) { State().hooks = hooks; }

}  // namespace msgfile
