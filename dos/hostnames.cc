// Host names of DOS names and back (code page 437 <-> UTF-8).
#include <cstdio>

#include "dos/cp437.h"
#include "dos/dos.h"
#include "dos/name_index.h"

namespace dos {
namespace {

// Decodes the UTF-8 character at text[*i] (advancing *i); false for a byte
// sequence that is not UTF-8 (stray, cut, overlong, surrogate, too large).
bool NextUtf8(std::string_view text, size_t* i, char32_t* u) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = b(*i);
  size_t n;
  char32_t v;
  if (lead < 0x80) {
    *u = lead;
    ++*i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 1;
    v = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 2;
    v = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 3;
    v = lead & 0x07;
  } else {
    return false;
  }
  if (*i + n >= text.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) return false;
    v = (v << 6) | (b(*i + k) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *i += n + 1;
  *u = v;
  return true;
}

}  // namespace

bool IsDosNameComponent(std::string_view name) {
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  for (char ch : name) {
    const auto c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return false;
  }
  return true;
}

std::string HostNameOfDos(std::string_view dos_name) { return Cp437ToUtf8(dos_name); }

bool DosNameOfHost(std::string_view host_name, std::string* dos_name) {
  std::string out;
  out.reserve(host_name.size());
  for (size_t i = 0; i < host_name.size();) {
    char32_t u;
    uint8_t c;
    if (!NextUtf8(host_name, &i, &u) || u < 0x20 || u == 0x7F || !UnicodeToCp437(u, &c)) {
      return false;
    }
    out.push_back(static_cast<char>(c));
  }
  // Characters that share a byte with another (and the glyphs of control
  // bytes) have no host name of their own: only the one the byte gives back.
  if (!IsDosNameComponent(out) || HostNameOfDos(out) != host_name) return false;
  *dos_name = std::move(out);
  return true;
}

std::string EscapeHostName(std::string_view host_name) {
  std::string out;
  for (char ch : host_name) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(ch);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

namespace {

void KeepDosNames(std::vector<std::string>* names) {
  std::string dos_name;
  size_t kept = 0;
  for (std::string& n : *names) {
    if (DosNameOfHost(n, &dos_name)) (*names)[kept++] = dos_name;
  }
  names->resize(kept);
}

}  // namespace

bool ListDosNamesAt(int dir_fd, std::vector<std::string>* names) {
  if (!ListNamesAt(dir_fd, names)) return false;
  KeepDosNames(names);
  return true;
}

bool ListDosNamesOf(const std::string& host_dir, std::vector<std::string>* names) {
  if (!ListNamesOf(host_dir, names)) return false;
  KeepDosNames(names);
  return true;
}

std::string IndexNameOfHost(std::string_view host_name) {
  std::string dos_name;
  return DosNameOfHost(host_name, &dos_name) ? dos_name : std::string();
}

}  // namespace dos
