// The system's one formatter for printf-style texts. Message texts are outside
// input (an operator may edit or translate the message file), so formatting
// knows the type of every argument: a conversion is only ever filled from an
// argument of a fitting kind, never from a missing one. Where a conversion does
// not fit its argument (or the argument is missing) the output shows the
// marker kBadConversion in its place and formatting goes on.
//
// Supported: flags "-+ #0", width and precision (digits or "*", taken from an
// integer argument), length modifiers h hh l ll L j z t N F (ignored: the width
// of an integer argument is its own), conversions d i u o x X c s p and %%.
// Integer conversions take only integer arguments; %c takes an integer;
// %s takes a text (a null text prints "(null)"); %p takes an integer, a far
// address, and prints it as "SSSS:OOOO" ("%Np": the offset "OOOO" only).
//
// Rules for texts that do not fit their arguments:
//   * a conversion whose argument has the wrong kind, or is missing, prints
//     kBadConversion; a present argument is consumed all the same, so later
//     conversions keep their arguments;
//   * "*" consumes an argument of its own; a "*" that gets no integer turns the
//     whole conversion into the marker;
//   * %d and %i print the argument's value (an unsigned argument is never
//     reinterpreted as negative); %u %o %x %X print a negative argument as the
//     unsigned number of the argument's own width (int16_t -1 with %x: "ffff");
//   * an unknown conversion (%f, %n, ...), a "%" at the end of the text and a
//     width or precision above kMaxWidth print the marker and consume nothing
//     (the last one consumes its arguments); %n never writes anything;
//   * arguments that no conversion asks for are ignored.
#ifndef KX_MSGFILE_FORMAT_H_
#define KX_MSGFILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kxfmt {

inline constexpr std::string_view kBadConversion = "<?>";
// Largest width or precision a text may ask for.
inline constexpr int kMaxWidth = 4096;

// One typed argument. Integers keep their value and whether they are signed.
struct Arg {
  enum class Kind { kInt, kStr };
  Kind kind = Kind::kInt;
  int64_t i = 0;
  bool is_signed = true;
  unsigned char bytes = sizeof(int);  // size of the integer argument's type
  const char* s = nullptr;
  size_t n = 0;  // length of s (without NUL)

  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Arg(T v)
      : kind(Kind::kInt),
        i(static_cast<int64_t>(v)),
        is_signed(std::is_signed_v<T>),
        bytes(sizeof(T)) {}
  template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  Arg(T v) : Arg(static_cast<std::underlying_type_t<T>>(v)) {}
  Arg(const char* v) : kind(Kind::kStr), s(v), n(v ? std::char_traits<char>::length(v) : 0) {}
  Arg(char* v) : Arg(static_cast<const char*>(v)) {}
  Arg(const std::string& v) : kind(Kind::kStr), s(v.c_str()), n(v.size()) {}
  Arg(std::string_view v) : kind(Kind::kStr), s(v.data() ? v.data() : ""), n(v.size()) {}
};

// The argument kinds a text asks for, in order: 'i' for every integer
// conversion and every "*", 's' for every %s ("%%" asks for none). Returns
// false, with *problem (may be null) saying why in words, when the text holds a
// conversion that no argument can fill (unknown conversion, "%" at the end,
// width or precision above kMaxWidth).
bool ConversionKinds(std::string_view format, std::string* kinds, std::string* problem);

// Formats `format` with `args` and returns the text.
std::string FormatArgs(std::string_view format, std::span<const Arg> args);

// Formats into buf (capacity cap, cap >= 1), cutting to cap - 1 characters and
// always NUL-terminating. Returns the length written.
size_t FormatIntoArgs(char* buf, size_t cap, std::string_view format,
                      std::span<const Arg> args);

template <typename... A>
std::string Format(std::string_view format, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg(0)};
  return FormatArgs(format, std::span<const Arg>(args, sizeof...(A)));
}

template <typename... A>
size_t FormatInto(char* buf, size_t cap, std::string_view format, const A&... a) {
  const Arg args[] = {Arg(a)..., Arg(0)};
  return FormatIntoArgs(buf, cap, format, std::span<const Arg>(args, sizeof...(A)));
}

}  // namespace kxfmt

#endif  // KX_MSGFILE_FORMAT_H_
