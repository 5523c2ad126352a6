// The log-in exchange of the file service, in the manner of SCRAM-SHA-256
// (RFC 5802/7677 without their text encoding). The server keeps, per user, a
// random salt, an iteration count and two keys derived from the password; it
// never holds the password. The client proves it knows the password without
// sending it, and the server proves it holds the verifier.
//
//   salted     = PBKDF2-HMAC-SHA-256(password, salt, iterations, 32)
//   client key = HMAC(salted, "Client Key"),  stored key = SHA-256(client key)
//   server key = HMAC(salted, "Server Key")
//   auth       = user | client nonce | server nonce | salt | u32 iterations (LE)
//   proof      = client key XOR HMAC(stored key, auth)
//   signature  = HMAC(server key, auth)
#ifndef KX_WIRE_SCRAM_H_
#define KX_WIRE_SCRAM_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace scram {

using Key = std::array<uint8_t, 32>;

constexpr uint32_t kDefaultIterations = 4096;

struct Verifier {
  std::string salt;  // 16 random bytes
  uint32_t iterations = kDefaultIterations;
  Key stored_key{};
  Key server_key{};
};

// A verifier for a new password with a fresh random salt. False when the
// system's random source fails.
bool MakeVerifier(std::string_view password, uint32_t iterations, Verifier* out);
// The same from a given salt (the client's side of the exchange, and tests).
Verifier DeriveVerifier(std::string_view password, std::string_view salt, uint32_t iterations);

// n random bytes from the system's source; false on failure.
bool RandomBytes(size_t n, std::string* out);

std::string AuthMessage(std::string_view user, std::string_view client_nonce,
                        std::string_view server_nonce, std::string_view salt,
                        uint32_t iterations);

// Client side: the proof to send for `password`.
Key ClientProof(std::string_view password, std::string_view salt, uint32_t iterations,
                std::string_view auth);
// Client side: the signature a genuine server sends back.
Key ExpectedServerSignature(std::string_view password, std::string_view salt,
                            uint32_t iterations, std::string_view auth);

// Server side: true when `proof` shows knowledge of the verifier's password
// (compared in constant time).
bool CheckProof(const Verifier& v, std::string_view auth, const Key& proof);
Key ServerSignature(const Verifier& v, std::string_view auth);

// Constant-time comparison of two keys.
bool KeysEqual(const Key& a, const Key& b);

// Hex form of bytes (the user database stores keys and salts so).
std::string ToHex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string* bytes);

}  // namespace scram

#endif  // KX_WIRE_SCRAM_H_
