/*
 * Computes both ends of the log-in exchange with OpenSSL's HMAC, PBKDF2 and SHA-256.
 * DeriveVerifier turns a password into the two stored keys. At log-in both ends build the same
 * AuthMessage; CheckProof tests what ClientProof made, and ServerSignature is the value the client
 * expects from ExpectedServerSignature. The functions share no state, so the two ends agree only
 * if salt, iterations and auth are identical byte for byte.
 */
#include "wire/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace scram {
namespace {

Key Hmac(const Key& key, std::string_view data) {
  Key out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

// The slow step: its cost grows with iterations, and ClientProof and ExpectedServerSignature each
// pay it anew.
Key Salted(std::string_view password, std::string_view salt, uint32_t iterations) {
  Key out{};
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    static_cast<int>(out.size()), out.data());
  return out;
}

Key Sha256(const Key& k) {
  Key out{};
  SHA256(k.data(), k.size(), out.data());
  return out;
}

}  // namespace

Verifier DeriveVerifier(std::string_view password, std::string_view salt, uint32_t iterations) {
  Key salted = Salted(password, salt, iterations);
  Verifier v;
  v.salt = std::string(salt);
  v.iterations = iterations;
  v.stored_key = Sha256(Hmac(salted, "Client Key"));
  v.server_key = Hmac(salted, "Server Key");
  // Both derived keys follow from the salted key, so it is wiped. A compiler may drop a plain
  // memset of a buffer about to die, but not this call.
  OPENSSL_cleanse(salted.data(), salted.size());
  return v;
}

bool RandomBytes(size_t n, std::string* out) {
  out->assign(n, '\0');
  return RAND_bytes(reinterpret_cast<unsigned char*>(out->data()), static_cast<int>(n)) == 1;
}

bool MakeVerifier(std::string_view password, uint32_t iterations, Verifier* out) {
  std::string salt;
  // On failure *out keeps its old value.
  if (!RandomBytes(16, &salt)) return false;
  *out = DeriveVerifier(password, salt, iterations);
  return true;
}

std::string AuthMessage(std::string_view user, std::string_view client_nonce,
                        std::string_view server_nonce, std::string_view salt,
                        uint32_t iterations) {
  std::string auth;
  auth.append(user).append(client_nonce).append(server_nonce).append(salt);
  // Low byte first: 4096 is 0x1000 and is appended as 00 10 00 00.
  for (int i = 0; i < 4; ++i) auth.push_back(static_cast<char>(iterations >> (8 * i)));
  return auth;
}

Key ClientProof(std::string_view password, std::string_view salt, uint32_t iterations,
                std::string_view auth) {
  Key salted = Salted(password, salt, iterations);
  Key client_key = Hmac(salted, "Client Key");
  Key signature = Hmac(Sha256(client_key), auth);
  Key proof{};
  for (size_t i = 0; i < proof.size(); ++i) proof[i] = client_key[i] ^ signature[i];
  OPENSSL_cleanse(salted.data(), salted.size());
  OPENSSL_cleanse(client_key.data(), client_key.size());
  return proof;
}

Key ExpectedServerSignature(std::string_view password, std::string_view salt,
                            uint32_t iterations, std::string_view auth) {
  return ServerSignature(DeriveVerifier(password, salt, iterations), auth);
}

bool CheckProof(const Verifier& v, std::string_view auth, const Key& proof) {
  Key signature = Hmac(v.stored_key, auth);
  Key client_key{};
  // XOR undoes itself: the proof is client key ^ signature, so the same signature gives the client
  // key back. A wrong password gives other bytes, whose hash does not match stored_key.
  for (size_t i = 0; i < client_key.size(); ++i) client_key[i] = proof[i] ^ signature[i];
  return KeysEqual(Sha256(client_key), v.stored_key);
}

Key ServerSignature(const Verifier& v, std::string_view auth) { return Hmac(v.server_key, auth); }

bool KeysEqual(const Key& a, const Key& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: 0xF0 in a signed char would be negative and index before the table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool FromHex(std::string_view hex, std::string* bytes) {
  // An odd length or a non-hex character fails and leaves *bytes untouched; empty input succeeds
  // with empty bytes.
  if (hex.size() % 2) return false;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For "7c", hi is 7 and lo is 12, so 7 << 4 | 12 gives 0x7C.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  *bytes = out;
  return true;
}

}  // namespace scram
