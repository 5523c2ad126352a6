// The DOS environment and the program's own path.
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

extern char** environ;

namespace dos {
namespace {

// Names are kept upper-cased, in the order they were first set. A list, so
// that a text GetEnv returned stays valid until that variable changes.
std::list<std::pair<std::string, std::string>>& Env() {
  static std::list<std::pair<std::string, std::string>> env;
  return env;
}

std::string& ProgramPathStorage() {
  static std::string path;
  return path;
}

// The host PATH with each directory mapped to its DOS form, joined by ";".
// Directories that no drive holds are left out.
std::string MappedHostPath() {
  const char* host = std::getenv("PATH");
  if (host == nullptr) return "";
  std::string in = host, out;
  size_t i = 0;
  while (i <= in.size()) {
    size_t j = in.find(':', i);
    if (j == std::string::npos) j = in.size();
    std::string dir = in.substr(i, j - i);
    std::string mapped = dir.empty() || dir[0] != '/' ? "" : DosPathOfHost(dir);
    if (!mapped.empty()) {
      if (!out.empty()) out += ";";
      out += mapped;
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

const char* GetEnv(const char* name) {
  std::string key = UpperCaseString(name);
  for (const auto& [k, v] : Env()) {
    if (k == key) return v.c_str();
  }
  return nullptr;
}

void SetEnv(const char* name, const char* value) {
  std::string key = UpperCaseString(name);
  auto& env = Env();
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (it->first != key) continue;
    if (value == nullptr) {
      env.erase(it);
    } else {
      it->second = value;
    }
    return;
  }
  if (value != nullptr) env.emplace_back(key, value);
}

const std::string& ProgramPath() { return ProgramPathStorage(); }

namespace internal {

void ResetEnvironment(const std::string* configured_path) {
  Env().clear();
  SetEnv("PATH", configured_path ? configured_path->c_str() : MappedHostPath().c_str());
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = entry.substr(0, eq);
    if (name == "TXLANGUAGE" || name.rfind("TX_", 0) == 0) {
      SetEnv(name.c_str(), entry.substr(eq + 1).c_str());
    }
  }
}

void ResetProgramPath() {
  std::string host;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) host.assign(buf, static_cast<size_t>(n));
  std::string dos = DosPathOfHost(host);
  if (dos.empty()) {
    ProgramPathStorage() = "";
    return;
  }
  size_t cut = dos.rfind('\\');
  size_t dot = dos.rfind('.');
  if (dot != std::string::npos && dot > cut) dos.resize(dot);
  ProgramPathStorage() = dos + ".EXE";
}

}  // namespace internal
}  // namespace dos
