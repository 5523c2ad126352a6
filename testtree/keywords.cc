/*
 * Matches tokens against keyword texts fetched from the message file by number on each call,
 * trimming the message text's trailing blanks and folding only a-z.
 */
#include "testtree/keywords.h"

#include <cstring>

#include "msgfile/msgfile.h"

namespace testtree {

namespace {

// Length of a keyword text without trailing blanks.
size_t KeywordLength(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n')) --n;
  return n;
}

char FoldAz(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualIgnoringAzCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (FoldAz(*a) != FoldAz(*b)) return false;
  }
  // At least one text has ended here, so this holds only if both have: "AB" against "ABC" compares
  // the terminator with 'C' and fails.
  return *a == *b;
}

bool IsKeyword(const char* token, int16_t number) {
  const char* text = msgfile::GetMessage(number);
  const size_t n = KeywordLength(text);
  // Equal lengths keep token[i] in bounds below; the token itself is not trimmed, so "FILE "
  // fails.
  if (n == 0 || std::strlen(token) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (FoldAz(token[i]) != FoldAz(text[i])) return false;
  }
  return true;
}

void KeywordText(int16_t number, char* out, size_t size) {
  if (size == 0) return;
  const char* text = msgfile::GetMessage(number);
  size_t n = KeywordLength(text);
  // Leaves room for the terminator: with size 4, "FILE" becomes "FIL".
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool IsCreationKeyword(const char* token) {
  return IsKeyword(token, tree_msg::kFile) || IsKeyword(token, tree_msg::kDirectory) ||
         IsKeyword(token, tree_msg::kSparseFile) || IsKeyword(token, tree_msg::kOpenFile);
}

}  // namespace testtree
