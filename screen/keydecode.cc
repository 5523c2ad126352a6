#include "screen/keydecode.h"

#include <cstdlib>

#include "dos/cp437.h"
#include "screen/screen.h"

namespace screen {

namespace {

// Number of a "~" sequence (ESC [ n ~) -> key.
bool TildeKey(int n, uint16_t* code) {
  switch (n) {
    case 1: case 7: *code = kKeyHome; return true;
    case 2: *code = kKeyInsert; return true;
    case 3: *code = kKeyDelete; return true;
    case 4: case 8: *code = kKeyEnd; return true;
    case 5: *code = kKeyPageUp; return true;
    case 6: *code = kKeyPageDown; return true;
    case 11: case 12: case 13: case 14: case 15:
      *code = static_cast<uint16_t>(kKeyF1 + n - 11); return true;
    case 17: case 18: case 19: case 20: case 21:
      *code = static_cast<uint16_t>(kKeyF1 + 5 + n - 17); return true;
    case 23: case 24:
      *code = static_cast<uint16_t>(kKeyF1 + 10 + n - 23); return true;
    default: return false;
  }
}

// Final letter of ESC [ x / ESC O x -> key.
bool LetterKey(char c, uint16_t* code) {
  switch (c) {
    case 'A': *code = kKeyUp; return true;
    case 'B': *code = kKeyDown; return true;
    case 'C': *code = kKeyRight; return true;
    case 'D': *code = kKeyLeft; return true;
    case 'H': *code = kKeyHome; return true;
    case 'F': *code = kKeyEnd; return true;
    case 'P': *code = kKeyF1; return true;
    case 'Q': *code = kKeyF1 + 1; return true;
    case 'R': *code = kKeyF1 + 2; return true;
    case 'S': *code = kKeyF1 + 3; return true;
    case 'Z': *code = kKeyShiftTab; return true;
    default: return false;
  }
}

// Applies an xterm modifier parameter (2 Shift, 3 Alt, 5 Ctrl, ...) to a key.
// Only F10 has modified forms the toolkit knows; other modified keys keep
// their plain meaning, except modified F10 forms that are not exit keys.
bool ApplyModifier(uint16_t code, int modifier, uint16_t* out) {
  if (modifier <= 1) {
    *out = code;
    return true;
  }
  if (code == kKeyF10) {
    if (modifier == 3) { *out = kKeyAltF10; return true; }
    if (modifier == 5) { *out = kKeyCtrlF10; return true; }
    return false;
  }
  *out = code;
  return true;
}

}  // namespace

void KeyDecoder::Add(uint8_t byte) {
  quiet_ms_ = 0;
  if (!pending_.empty()) {
    if (byte == 0x1B && pending_.size() == 1 && !alt_) {
      // ESC ESC: an Alt prefix (some terminals send Alt-F10 as ESC ESC [21~)
      // or two Escapes; the key after it decides.
      alt_ = true;
      return;
    }
    if (byte == 0x1B && pending_.size() == 1) {
      Emit(true, kKeyEscape);  // three ESCs: the first is an Escape of its own
      return;
    }
    pending_.push_back(static_cast<char>(byte));
    const size_t before = keys_.size();
    bool done = TryEscape();
    if (!done && pending_.size() > kMaxSequence) {
      pending_.clear();
      done = true;
    }
    if (done && alt_) {
      // The sequence after the Alt prefix was dropped: the prefix is an Escape.
      if (keys_.size() == before) Emit(true, kKeyEscape);
      alt_ = false;
    }
    return;
  }
  AddPlain(byte);
}

void KeyDecoder::AddPlain(uint8_t byte) {
  if (utf8_need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      utf8_.push_back(static_cast<char>(byte));
      if (--utf8_need_ == 0) {
        char32_t u = 0;
        const auto b0 = static_cast<uint8_t>(utf8_[0]);
        if (utf8_.size() == 2) u = b0 & 0x1F;
        else if (utf8_.size() == 3) u = b0 & 0x0F;
        else u = b0 & 0x07;
        for (size_t i = 1; i < utf8_.size(); ++i) u = (u << 6) | (static_cast<uint8_t>(utf8_[i]) & 0x3F);
        uint8_t c = 0;
        if (u >= 0x80 && dos::UnicodeToCp437(u, &c)) Emit(false, c);
        utf8_.clear();
      }
      return;
    }
    // A broken character: drop it and take this byte afresh.
    utf8_.clear();
    utf8_need_ = 0;
  }
  if (byte == 0x1B) {
    pending_.assign(1, '\x1B');
  } else if (byte == '\r' || byte == '\n') {
    Emit(true, kKeyEnter);
  } else if (byte == '\t') {
    Emit(true, kKeyTab);
  } else if (byte == 0x08 || byte == 0x7F) {
    Emit(true, kKeyBackspace);
  } else if (byte < 0x20) {
    if (byte != 0) Emit(false, byte);
  } else if (byte < 0x80) {
    Emit(false, byte);
  } else if ((byte & 0xE0) == 0xC0) {
    utf8_.assign(1, static_cast<char>(byte));
    utf8_need_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    utf8_.assign(1, static_cast<char>(byte));
    utf8_need_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    utf8_.assign(1, static_cast<char>(byte));
    utf8_need_ = 3;
  }
  // Stray continuation bytes and 0xF8..0xFF are dropped.
}

bool KeyDecoder::TryEscape() {
  const std::string& p = pending_;
  if (p.size() < 2) return false;
  const char second = p[1];
  if (second == '[') {
    if (p.size() == 2) return false;
    // Linux console F1..F5: ESC [ [ A..E
    if (p[2] == '[') {
      if (p.size() < 4) return false;
      if (p[3] >= 'A' && p[3] <= 'E') EmitSequenceKey(static_cast<uint16_t>(kKeyF1 + p[3] - 'A'));
      pending_.clear();
      return true;
    }
    const char last = p.back();
    if (last >= 0x40 && last <= 0x7E) {
      DecodeCsi(p.substr(2, p.size() - 3), last);
      pending_.clear();
      return true;
    }
    if (last >= 0x20 && last <= 0x3F) return false;  // parameter or intermediate bytes
    pending_.clear();  // not a sequence at all: drop it
    return true;
  }
  if (second == 'O') {
    if (p.size() < 3) return false;
    uint16_t code = 0;
    if (p[2] == 'M') EmitSequenceKey(kKeyEnter);
    else if (LetterKey(p[2], &code)) EmitSequenceKey(code);
    pending_.clear();
    return true;
  }
  if (second == 'x' || second == 'X') EmitSequenceKey(kKeyAltX);
  // Other Alt combinations are not keys of the toolkit: dropped.
  pending_.clear();
  return true;
}

void KeyDecoder::DecodeCsi(const std::string& params, char final_byte) {
  int numbers[2] = {0, 0};
  int count = 0;
  bool digits = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (count < 2 && numbers[count] < 1000) numbers[count] = numbers[count] * 10 + (c - '0');
      digits = true;
    } else if (c == ';') {
      ++count;
      digits = false;
    } else {
      return;  // private parameters: not a key
    }
  }
  if (digits || count > 0) ++count;
  if (count > 2) return;
  const int modifier = count == 2 ? numbers[1] : 1;
  uint16_t code = 0, out = 0;
  if (final_byte == '~') {
    if (count == 0 || !TildeKey(numbers[0], &code)) return;
  } else if (!LetterKey(final_byte, &code)) {
    return;
  }
  if (ApplyModifier(code, modifier, &out)) EmitSequenceKey(out);
}

void KeyDecoder::EmitSequenceKey(uint16_t code) {
  if (alt_ && code == kKeyF10) code = kKeyAltF10;
  else if (alt_) Emit(true, kKeyEscape);
  alt_ = false;
  Emit(true, code);
}

void KeyDecoder::Timeout(int ms) {
  if (ms <= 0) return;
  quiet_ms_ = quiet_ms_ + ms > kEscapeDelayMs ? kEscapeDelayMs : quiet_ms_ + ms;
  if (pending_.empty() || quiet_ms_ < kEscapeDelayMs) return;
  const std::string rest = pending_.substr(1);
  pending_.clear();
  if (alt_) Emit(true, kKeyEscape);
  alt_ = false;
  Emit(true, kKeyEscape);
  for (char c : rest) AddPlain(static_cast<uint8_t>(c));
}

bool KeyDecoder::Next(Key* key) {
  if (keys_.empty()) return false;
  *key = keys_.front();
  keys_.pop_front();
  return true;
}

}  // namespace screen
