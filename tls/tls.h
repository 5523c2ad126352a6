// TLS 1.3 under the file service and the KVRQ connection: the server's
// identity (its key and self-signed certificate), the fingerprint a
// workstation pins, and a byte stream that is either a plain socket or TLS
// over it.
//
//   tls::ServerContext ctx;            // once per server
//   ctx.Load(cert_file, key_file, &error);
//   tls::Stream s(fd);                 // per connection; fd stays the caller's
//   s.Accept(ctx, &error);             // or s.Connect(policy, host, &error)
//   s.WriteAll(...); s.ReadAll(...);
//
// Reads and writes block; the socket's SO_RCVTIMEO/SO_SNDTIMEO time-outs
// apply (a read that times out fails with errno EAGAIN). A read may first
// wait up to 50 us for the peer without sleeping, where that has paid on
// the stream before (tls.cc). One thread uses a
// Stream at a time; another thread may end a blocked call with
// shutdown(fd()).
#ifndef KX_TLS_TLS_H_
#define KX_TLS_TLS_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tls {

// What a stream has learnt of its peer's answers: whether waiting for one
// without sleeping pays (tls.cc).
struct Waiting {
  int credit = 1;
  unsigned skipped = 0;
};

// Makes a server identity: a new P-256 key in `key_file` (mode 600, made
// anew: an existing file is refused) and a self-signed certificate for
// `name` in `cert_file`, valid for ten years. With `issuer_key_file` and
// `issuer_cert_file` set the certificate is signed by that issuer instead
// (for sites with their own authority); `ip` (dotted IPv4) and `name` go
// into its subject alternative names. False with *error.
struct IdentityRequest {
  std::string key_file, cert_file;
  std::string name;  // subject common name and DNS alternative name
  std::string ip;    // optional IP alternative name
  std::string issuer_key_file, issuer_cert_file;  // optional
  bool is_authority = false;  // a CA certificate (basic constraints CA:TRUE)
};
bool MakeIdentity(const IdentityRequest& request, std::string* error);

// "sha256:" and the 64 lower-case hex digits of the SHA-256 of the
// certificate's DER form.
bool CertificateFingerprint(const std::string& cert_file, std::string* fingerprint,
                            std::string* error);

// A pin as written by a person: "sha256:" then 64 hex digits, either case,
// pairs optionally separated by ':'. The normal form on success.
bool ParseFingerprint(std::string_view text, std::string* fingerprint);

// The server's TLS 1.3 context: its certificate and key, shared by every
// connection.
class ServerContext {
 public:
  ServerContext() = default;
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;
  // The key file must be readable by its owner only. False with *error.
  bool Load(const std::string& cert_file, const std::string& key_file, std::string* error);
  bool loaded() const { return ctx_ != nullptr; }
  SSL_CTX* get() const { return ctx_; }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::string fingerprint_;
};

// How a workstation checks the server it reached.
struct ClientPolicy {
  enum class Mode { kOff, kPin, kAuthority };
  Mode mode = Mode::kOff;
  std::string fingerprint;  // kPin: normal form (ParseFingerprint)
  std::string ca_file;      // kAuthority: PEM file of trusted authorities
};

class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_; }
  bool secure() const { return ssl_ != nullptr; }

  // Server side of the handshake. False with *error.
  bool Accept(const ServerContext& context, std::string* error);
  // Client side: handshake and check of the server's certificate under
  // `policy` (kOff: nothing is done). `host` is what the workstation
  // connected to (checked against the certificate under kAuthority). False
  // with *error, a sentence naming what the server presented.
  bool Connect(const ClientPolicy& policy, const std::string& host, std::string* error);
  // Fingerprint of the peer's certificate (after a secure Connect).
  const std::string& peer_fingerprint() const { return peer_fingerprint_; }

  // At least one byte and up to n: the count; 0 when the peer closed; -1 on
  // failure (errno EAGAIN for a time-out).
  ssize_t ReadSome(void* data, size_t n);
  bool ReadAll(void* data, size_t n);
  bool WriteAll(const void* data, size_t n);

  // The negotiated TLS 1.3 suite ("TLS_AES_128_GCM_SHA256"); "" on a plain
  // stream.
  std::string cipher_suite() const;

  // Bytes already received and deciphered but not yet read.
  size_t Pending() const;
  // Whether a read would find bytes already taken from the socket, whether
  // deciphered yet or not (a read may still wait for the rest of a record).
  bool Buffered() const;

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  Waiting waiting_;
  std::string peer_fingerprint_;
};

// The TLS 1.3 suites both ends offer, in their order of preference
// (OpenSSL's list form): AES-128-GCM first where the processor has AES
// instructions, ChaCha20-Poly1305 first where it has none.
std::string PreferredSuites();

// OpenSSL's last error queue as text (emptied), for messages.
std::string LastError();

}  // namespace tls

#endif  // KX_TLS_TLS_H_
