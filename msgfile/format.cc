/*
 * Expands printf-style texts from a list of typed arguments and checks such texts without
 * formatting them. Run copies literal text to a Sink, has ParseDirective read each conversion into
 * a Directive, takes arguments from Args in order, and hands the value to a Format* helper, which
 * writes through Pad. The Sink hides whether output goes to a string or a bounded buffer, so both
 * public formatting calls share one path. ConversionKinds uses the same ParseDirective and KindOf,
 * so its view of a text cannot drift from what Run consumes.
 */
#include "msgfile/format.h"

#include <cstring>

namespace kxfmt {
namespace {

// Collects output, either into a growing string or into a fixed buffer that
// silently drops what does not fit (the caller NUL-terminates).
class Sink {
 public:
  explicit Sink(std::string* out) : out_(out) {}
  Sink(char* buf, size_t room) : buf_(buf), room_(room) {}

  // String mode appends and returns early, so len_ stays 0 there and length() is meaningful only
  // for the fixed buffer.
  void Put(const char* p, size_t n) {
    if (out_ != nullptr) {
      out_->append(p, n);
      return;
    }
    // len_ never exceeds room_, so the subtraction cannot wrap. Once the buffer is full, take is 0
    // and later output is dropped.
    size_t take = n < room_ - len_ ? n : room_ - len_;
    if (take) std::memcpy(buf_ + len_, p, take);
    len_ += take;
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  // Writes in blocks of up to 64 bytes, so padding needs no allocation of its own: 150 goes out as
  // 64, 64 and 22.
  void Fill(char c, size_t n) {
    char block[64];
    std::memset(block, c, sizeof block);
    while (n > 0) {
      size_t take = n < sizeof block ? n : sizeof block;
      Put(block, take);
      n -= take;
    }
  }
  size_t length() const { return len_; }

 private:
  std::string* out_ = nullptr;
  char* buf_ = nullptr;
  size_t room_ = 0;
  size_t len_ = 0;
};

// left and zero may both be set; Pad tests left first, so "-" overrides "0".
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  bool near_pointer = false;
  char conv = 0;
};

// Hands out arguments in order; never past the end.
class Args {
 public:
  explicit Args(std::span<const Arg> args) : args_(args) {}
  const Arg* Next() { return pos_ < args_.size() ? &args_[pos_++] : nullptr; }

 private:
  std::span<const Arg> args_;
  size_t pos_ = 0;
};

// The unsigned number of an integer argument for %u %o %x %X %p: a negative
// signed value is taken modulo 2^(8 * its type's size).
uint64_t UnsignedValue(const Arg& a) {
  uint64_t v = static_cast<uint64_t>(a.i);
  // The sign-extended value is masked to the type's own bits: int16_t -1 becomes 0xFFFF.
  // Eight-byte values skip this, because shifting a 64-bit one by 64 is undefined.
  if (a.is_signed && a.i < 0 && a.bytes < 8) v &= (uint64_t{1} << (8 * a.bytes)) - 1;
  return v;
}

// Digits of v in `base` (upper case for X), least significant last.
std::string Digits(uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest result is a 64-bit value in base 8, which takes 22 digits.
  char tmp[24];
  size_t n = 0;
  // The body runs at least once, so zero yields "0" rather than an empty string.
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v != 0);
  std::string s(n, '0');
  for (size_t k = 0; k < n; ++k) s[k] = tmp[n - 1 - k];
  return s;
}

// Writes prefix (sign, "0x") and body padded to the spec's width.
void Pad(Sink& out, const Spec& spec, std::string_view prefix, std::string_view body,
         bool zero_allowed) {
  size_t len = prefix.size() + body.size();
  // Comparing before subtracting keeps the unsigned result from wrapping when the text is already
  // wider than the field.
  size_t pad = static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
  if (spec.left) {
    out.Put(prefix);
    out.Put(body);
    out.Fill(' ', pad);
  } else if (spec.zero && zero_allowed) {
    // Zeros go between prefix and digits, so -42 under "%05d" becomes "-0042", not "00-42".
    out.Put(prefix);
    out.Fill('0', pad);
    out.Put(body);
  } else {
    out.Fill(' ', pad);
    out.Put(prefix);
    out.Put(body);
  }
}

void FormatInteger(Sink& out, const Spec& spec, const Arg& a) {
  bool negative = false;
  uint64_t magnitude;
  unsigned base = 10;
  if (spec.conv == 'd' || spec.conv == 'i') {
    if (a.is_signed && a.i < 0) {
      negative = true;
      // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude
      // 9223372036854775808 does not fit in int64_t.
      magnitude = uint64_t{0} - static_cast<uint64_t>(a.i);
    } else {
      magnitude = static_cast<uint64_t>(a.i);
    }
  } else {
    magnitude = UnsignedValue(a);
    if (spec.conv == 'o') base = 8;
    if (spec.conv == 'x' || spec.conv == 'X') base = 16;
  }
  std::string body;
  // An explicit precision of 0 prints no digits for the value 0; a sign or padding may still
  // appear.
  if (!(spec.precision == 0 && magnitude == 0)) body = Digits(magnitude, base, spec.conv == 'X');
  if (spec.precision > 0 && body.size() < static_cast<size_t>(spec.precision)) {
    body.insert(0, spec.precision - body.size(), '0');
  }
  std::string_view prefix;
  if (spec.conv == 'd' || spec.conv == 'i') {
    if (negative) prefix = "-";
    else if (spec.plus) prefix = "+";
    else if (spec.space) prefix = " ";
  } else if (spec.alt) {
    // Runs after the precision zeros are added, so a body that already starts with 0 gets no
    // second one. An empty body, as from "%#.0o" with 0, becomes "0".
    if (base == 8 && (body.empty() || body[0] != '0')) body.insert(0, "0");
    if (base == 16 && magnitude != 0) prefix = spec.conv == 'X' ? "0X" : "0x";
  }
  // Any given precision switches off zero padding: 7 under "%06.3d" becomes "007" and is then
  // padded with spaces to "   007".
  Pad(out, spec, prefix, body, spec.precision < 0);
}

void FormatPointer(Sink& out, const Spec& spec, const Arg& a) {
  uint64_t v = UnsignedValue(a);
  char body[16];
  size_t n = 0;
  // Appends exactly four hex digits and advances n, so body holds at most 4 + 1 + 4 = 9
  // characters.
  auto hex4 = [&](unsigned w) {
    const char* set = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) body[n++] = set[(w >> shift) & 0xF];
  };
  if (!spec.near_pointer) {
    hex4(static_cast<unsigned>((v >> 16) & 0xFFFF));
    body[n++] = ':';
  }
  hex4(static_cast<unsigned>(v & 0xFFFF));
  Pad(out, spec, "", std::string_view(body, n), false);
}

void FormatText(Sink& out, const Spec& spec, const Arg& a) {
  std::string_view s = a.s ? std::string_view(a.s, a.n) : std::string_view("(null)");
  if (spec.precision >= 0 && s.size() > static_cast<size_t>(spec.precision)) {
    s = s.substr(0, spec.precision);
  }
  Pad(out, spec, "", s, false);
}

void FormatChar(Sink& out, const Spec& spec, const Arg& a) {
  // Only the low byte is kept, so 321 prints as "A". The view of the local c is good until Pad
  // returns, and Pad copies it out.
  char c = static_cast<char>(static_cast<uint8_t>(a.i));
  Pad(out, spec, "", std::string_view(&c, 1), false);
}

// True when c is one of the characters of set (never for NUL).
bool In(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Reads digits into *v; returns false when the number exceeds kMaxWidth.
bool ReadNumber(std::string_view f, size_t* p, int* v) {
  long n = 0;
  bool ok = true;
  while (*p < f.size() && f[*p] >= '0' && f[*p] <= '9') {
    n = n * 10 + (f[*p] - '0');
    // Clamping at each digit keeps n * 10 from overflowing however long the number is. The loop
    // still eats the remaining digits, so the parser lands on the conversion letter and not inside
    // the number.
    if (n > kMaxWidth) {
      ok = false;
      n = kMaxWidth;
    }
    ++*p;
  }
  *v = static_cast<int>(n);
  return ok;
}

// One conversion as written in the text, before arguments are applied.
struct Directive {
  Spec spec;
  bool width_star = false;
  bool precision_star = false;
  bool too_wide = false;  // a written width or precision above kMaxWidth
  bool cut_off = false;   // the text ends inside the conversion
};

// Parses the conversion whose "%" is at f[*p - 1]; leaves *p after it.
Directive ParseDirective(std::string_view f, size_t* p) {
  Directive d;
  Spec& spec = d.spec;
  // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" gives the zero
  // flag and then width 8.
  for (; *p < f.size(); ++*p) {
    char c = f[*p];
    if (c == '-') spec.left = true;
    else if (c == '+') spec.plus = true;
    else if (c == ' ') spec.space = true;
    else if (c == '#') spec.alt = true;
    else if (c == '0') spec.zero = true;
    else break;
  }
  if (*p < f.size() && f[*p] == '*') {
    ++*p;
    d.width_star = true;
  } else if (!ReadNumber(f, p, &spec.width)) {
    d.too_wide = true;
  }
  if (*p < f.size() && f[*p] == '.') {
    ++*p;
    // A bare "." means precision 0, which differs from the -1 that stands for no precision.
    spec.precision = 0;
    if (*p < f.size() && f[*p] == '*') {
      ++*p;
      d.precision_star = true;
    } else if (!ReadNumber(f, p, &spec.precision)) {
      d.too_wide = true;
    }
  }
  while (*p < f.size() && In("hlLjztNF", f[*p])) {
    if (f[*p] == 'N') spec.near_pointer = true;
    ++*p;
  }
  if (*p >= f.size()) {
    d.cut_off = true;
    return d;
  }
  spec.conv = f[(*p)++];
  return d;
}

// The argument kind a conversion letter takes: 'i', 's', or 0 for none
// ("%%") and '?' for a conversion the formatter does not know.
char KindOf(char conv) {
  if (conv == '%') return 0;
  if (conv == 's') return 's';
  if (In("diuoxXcp", conv)) return 'i';
  return '?';
}

// Each round copies the text before a "%", then takes arguments in a fixed order: star width, star
// precision, value. ConversionKinds lists kinds in that same order, so the two must change
// together.
void Run(Sink& out, std::string_view f, std::span<const Arg> list) {
  Args args(list);
  size_t p = 0;
  while (p < f.size()) {
    size_t pct = f.find('%', p);
    if (pct == std::string_view::npos) {
      out.Put(f.substr(p));
      return;
    }
    out.Put(f.substr(p, pct - p));
    p = pct + 1;

    Directive d = ParseDirective(f, &p);
    Spec& spec = d.spec;
    if (d.cut_off) {
      out.Put(kBadConversion);
      // A conversion is cut off only when parsing reached the end of the text, so nothing is left
      // to print.
      return;
    }
    bool fits = !d.too_wide;  // false: print the marker in place of the conversion
    if (d.width_star) {
      const Arg* w = args.Next();
      if (w == nullptr || w->kind != Arg::Kind::kInt) {
        fits = false;
      } else {
        int64_t v = w->is_signed ? w->i : static_cast<int64_t>(UnsignedValue(*w));
        if (v < 0) {
          spec.left = true;
          // Negating INT64_MIN would overflow; INT64_MAX takes its place and then fails the width
          // limit below.
          v = v == INT64_MIN ? INT64_MAX : -v;
        }
        if (v > kMaxWidth) fits = false;
        else spec.width = static_cast<int>(v);
      }
    }
    if (d.precision_star) {
      const Arg* w = args.Next();
      if (w == nullptr || w->kind != Arg::Kind::kInt) {
        fits = false;
      } else if (w->is_signed && w->i < 0) {
        spec.precision = -1;  // a negative precision is taken as none
      } else if (static_cast<uint64_t>(w->i) > static_cast<uint64_t>(kMaxWidth)) {
        fits = false;
      } else {
        spec.precision = static_cast<int>(w->i);
      }
    }
    char kind = KindOf(spec.conv);
    if (kind == 0) {
      if (fits) out.Put("%", 1);
      else out.Put(kBadConversion);
      continue;
    }
    if (kind == '?') {  // unknown conversion: consumes nothing
      out.Put(kBadConversion);
      continue;
    }
    // Taken before fits is tested, so a rejected conversion still uses up its value: "%99999d|%d"
    // with 1 and 2 prints the marker, then 2.
    const Arg* a = args.Next();
    if (!fits || a == nullptr || a->kind != (kind == 's' ? Arg::Kind::kStr : Arg::Kind::kInt)) {
      out.Put(kBadConversion);
      continue;
    }
    switch (spec.conv) {
      case 's': FormatText(out, spec, *a); break;
      case 'c': FormatChar(out, spec, *a); break;
      case 'p': FormatPointer(out, spec, *a); break;
      default: FormatInteger(out, spec, *a); break;
    }
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  Sink sink(&out);
  Run(sink, format, args);
  return out;
}

size_t FormatIntoArgs(char* buf, size_t cap, std::string_view format,
                      std::span<const Arg> args) {
  if (buf == nullptr || cap == 0) return 0;
  // One byte is held back for the NUL, so length() is at most cap - 1 and the write below stays
  // inside buf.
  Sink sink(buf, cap - 1);
  Run(sink, format, args);
  buf[sink.length()] = '\0';
  return sink.length();
}

// Stops at the first bad conversion, when kinds may already hold the entries before it. On success
// *problem is left untouched.
bool ConversionKinds(std::string_view format, std::string* kinds, std::string* problem) {
  kinds->clear();
  size_t p = 0;
  while ((p = format.find('%', p)) != std::string_view::npos) {
    // Remembers where the "%" stands, so that written can quote the whole conversion in the
    // problem text.
    size_t at = p++;
    Directive d = ParseDirective(format, &p);
    std::string_view written = format.substr(at, p - at);
    if (d.cut_off) {
      if (problem) *problem = "the text ends inside the conversion \"" + std::string(written) + "\"";
      return false;
    }
    if (d.too_wide) {
      if (problem) *problem = "width or precision too large in \"" + std::string(written) + "\"";
      return false;
    }
    char kind = KindOf(d.spec.conv);
    if (kind == '?') {
      if (problem) *problem = "unknown conversion \"" + std::string(written) + "\"";
      return false;
    }
    // Stars come before the value they modify: "%*.*s|%.*d" yields "iisii".
    if (d.width_star) kinds->push_back('i');
    if (d.precision_star) kinds->push_back('i');
    if (kind != 0) kinds->push_back(kind);
  }
  return true;
}

}  // namespace kxfmt
