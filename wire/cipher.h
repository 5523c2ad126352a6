// The log-in password cipher shared by the requester and the server's KVRQ:
// the password is padded with its time word to whole 8-byte blocks and each
// block is enciphered in 16 rounds with an 8-byte key the KVRQ hands out.
// Buffers that held a plain password are wiped (OPENSSL_cleanse).
//
// Encrypted password block (little-endian):
//   16 bits  T + 1 (the zero byte and the T enciphered bytes that follow)
//   8 bits   0
//   T bytes  the plain block enciphered 8 bytes at a time
// Plain block: the n password characters (n <= 128), p zero bytes
// (p = 8 - ((n + 4) mod 8), 0 instead of 8) and a 32-bit time in seconds, so T
// is a multiple of 8 of at most 136.
#ifndef KX_WIRE_CIPHER_H_
#define KX_WIRE_CIPHER_H_

#include <cstddef>
#include <cstdint>

namespace cipher {

constexpr size_t kKeySize = 8;
constexpr size_t kBlockSize = 8;
constexpr size_t kMaxPassword = 128;
constexpr size_t kMaxPlain = 136;                 // 128 + 4 rounded up to 8
constexpr size_t kMaxEncrypted = 3 + kMaxPlain;   // length word, zero byte, blocks
constexpr int kRounds = 16;

// One round per step: every byte XOR the key byte of its position, each
// nibble substituted by the table of its byte position (low and high), the
// key (64-bit little-endian) rotated left by 4 bits, the 16 nibbles permuted.
// After 16 rounds the key is back where it started.
void EncipherBlock(const uint8_t key[kKeySize], uint8_t block[kBlockSize]);
// Undoes EncipherBlock with the same key.
void DecipherBlock(const uint8_t key[kKeySize], uint8_t block[kBlockSize]);

// Writes the encrypted password block of chars[0..n) (n is cut to 128) with
// the time word into out (room for kMaxEncrypted) and returns its length.
size_t EncryptPassword(const uint8_t key[kKeySize], const uint8_t* chars, size_t n,
                       uint32_t time, uint8_t* out);

// Reads an encrypted password block back: chars (room for kMaxPassword), *n
// (trailing zero bytes of the padding are not counted, so a password cannot
// end in a NUL) and *time. False when the block is malformed. Its own
// copy of the plain block is wiped before it returns.
bool DecryptPassword(const uint8_t key[kKeySize], const uint8_t* in, size_t len,
                     uint8_t* chars, size_t* n, uint32_t* time);

}  // namespace cipher

#endif  // KX_WIRE_CIPHER_H_
