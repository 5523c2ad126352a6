// Terminal key decoding: a pure function of the bytes a terminal sends and the
// time that passes between them. No file descriptor, no clock: the driver
// feeds bytes with Add and reports quiet time with Timeout, then takes keys.
//
// Recognised: printable ASCII and UTF-8 characters that code page 437 holds
// (as their CP437 byte), control characters (as characters 0x01..0x1F),
// Enter (CR or LF), Tab, Backspace (BS or DEL), Escape (ESC followed by
// kEscapeDelayMs of quiet), and the xterm, VT220 and Linux console sequences
// of the arrows, Home, End, Ins, Del, PgUp, PgDn, Shift-Tab, F1..F12 (with
// Alt and Ctrl modifiers for F10, and the ESC ESC prefix form of Alt-F10) and
// Alt-X (ESC x). Unknown sequences and characters outside CP437 are dropped
// whole.
#ifndef KX_SCREEN_KEYDECODE_H_
#define KX_SCREEN_KEYDECODE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace screen {

// One key press: a character (CP437 byte) or a special key (SpecialKey code).
struct Key {
  bool special = false;
  uint16_t code = 0;
  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // Quiet time after ESC (or an incomplete sequence) that makes it a key.
  static constexpr int kEscapeDelayMs = 50;
  // Longest escape sequence kept; longer ones are dropped.
  static constexpr size_t kMaxSequence = 16;

  // One byte from the terminal.
  void Add(uint8_t byte);
  // `ms` milliseconds passed without a byte. Completes a pending ESC (as
  // Escape) or an incomplete sequence (Escape, then its bytes as input) once
  // the quiet time since the last byte reaches kEscapeDelayMs.
  void Timeout(int ms);
  // True while bytes of an incomplete sequence are held.
  bool Pending() const { return !pending_.empty(); }

  // Takes the next decoded key; false when none is ready.
  bool Next(Key* key);
  bool HasKey() const { return !keys_.empty(); }

 private:
  void Emit(bool special, uint16_t code) { keys_.push_back(Key{special, code}); }
  // A key completed from an escape sequence: after an Alt prefix (ESC ESC)
  // F10 becomes Alt-F10; any other key comes after an Escape of its own.
  void EmitSequenceKey(uint16_t code);
  void AddPlain(uint8_t byte);
  // Tries to decode pending_ (which starts with ESC); returns true when it is
  // complete (a key emitted or dropped) and pending_ was cleared.
  bool TryEscape();
  void DecodeCsi(const std::string& params, char final_byte);

  std::string pending_;   // an escape sequence in progress
  bool alt_ = false;      // pending_ came after another ESC
  std::string utf8_;      // a UTF-8 character in progress
  size_t utf8_need_ = 0;  // continuation bytes still expected
  int quiet_ms_ = 0;
  std::deque<Key> keys_;
};

}  // namespace screen

#endif  // KX_SCREEN_KEYDECODE_H_
