#include "tls/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace tls {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Cert ReadCertificate(const std::string& path, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  Cert c(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  if (!c) *error = path + ": not a PEM certificate";
  return c;
}

Key ReadKey(const std::string& path, std::string* error) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  Key k(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  if (!k) *error = path + ": not a PEM private key";
  return k;
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string FingerprintOf(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return std::string();
  return "sha256:" + Hex(md, n);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A read's wait for the peer. The answer to a request (and, on the
// server, a busy station's next request) mostly comes within a few tens of
// microseconds, and a thread that sleeps in recv(2) for it pays more than
// that to be woken (the peer's send wakes it on another processor). So a
// read first asks the socket without waiting, for up to kSpin, and only then
// sleeps. Whether to ask is learnt per stream: an answer that came within
// the spin earns a credit, a spin that ended without one costs kMissCost,
// and a stream out of credit sleeps at once but for one trial in
// kTrialEvery waits. When the peer itself waits for a processor (a loaded
// machine) its answers come late, the spins miss and the stream stops
// spinning; while it spins, every turn of the loop offers the processor to
// whatever else is ready to run on it.
constexpr auto kSpin = std::chrono::microseconds(50);
constexpr int kMostCredit = 16;
constexpr int kMissCost = 4;
constexpr unsigned kTrialEvery = 64;

// At least one byte, 0 at the end of the stream, -1 with errno (EINTR
// included: the caller decides whether to retry). A descriptor that is not
// a socket is read with read(2) and never spun on.
ssize_t Receive(int fd, void* data, size_t n, Waiting* w) {
  if (w->credit > 0 || ++w->skipped % kTrialEvery == 0) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
      const ssize_t r = recv(fd, data, n, MSG_DONTWAIT);
      if (r >= 0) {
        w->credit = std::min(std::max(w->credit, 0) + 1, kMostCredit);
        return r;
      }
      if (errno == ENOTSOCK) {
        w->credit = 0;
        break;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (std::chrono::steady_clock::now() >= until) {
        w->credit = std::max(w->credit - kMissCost, -kMostCredit);
        break;
      }
      sched_yield();
    }
  }
  const ssize_t r = recv(fd, data, n, 0);
  return r < 0 && errno == ENOTSOCK ? read(fd, data, n) : r;
}

// The connection's transport under OpenSSL: the socket read with recv(2)
// and written with send(2) and MSG_NOSIGNAL (another kind of descriptor with
// read(2) and write(2)), so a peer that has gone is an error (EPIPE) and
// never SIGPIPE, without touching the signal mask (the mask's lock is the
// process's, shared by every thread). EINTR asks for a retry, and a read of
// 0 bytes marks the end of the stream.
//
// The records of one write leave together: they are gathered up to
// kGather bytes and sent when that is full, when the library flushes (the
// end of every handshake flight and alert) and at the end of every
// Stream::WriteAll; a large write costs one send and one wake-up of the
// peer per kGather bytes instead of one per record.
constexpr size_t kGather = 64 * 1024;

struct Socket {
  int fd;
  std::string gathered;
  Waiting* waiting;  // the stream's
};

Socket* SocketOf(BIO* b) { return static_cast<Socket*>(BIO_get_data(b)); }

bool Retryable(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

// All n bytes out on fd; false with errno on failure (a time-out included).
bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == ENOTSOCK) r = write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SendGathered(Socket* s) {
  const bool ok = SendAll(s->fd, s->gathered.data(), s->gathered.size());
  s->gathered.clear();
  return ok;
}

int SocketWrite(BIO* b, const char* data, size_t n, size_t* written) {
  BIO_clear_retry_flags(b);
  Socket* s = SocketOf(b);
  if (s->gathered.size() + n > kGather) {
    if (!SendGathered(s)) return 0;
    if (n >= kGather) {
      if (!SendAll(s->fd, data, n)) return 0;
      *written = n;
      return 1;
    }
  }
  s->gathered.append(data, n);
  *written = n;
  return 1;
}

int SocketRead(BIO* b, char* data, size_t n, size_t* got) {
  BIO_clear_retry_flags(b);
  Socket* s = SocketOf(b);
  const ssize_t r = Receive(s->fd, data, n, s->waiting);
  if (r < 0) {
    if (Retryable(errno)) BIO_set_retry_read(b);
    return 0;
  }
  if (r == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  *got = static_cast<size_t>(r);
  return r > 0 ? 1 : 0;
}

long SocketControl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return SendGathered(SocketOf(b)) ? 1 : 0;
    case BIO_CTRL_DUP:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0;
    case BIO_CTRL_WPENDING:
      return static_cast<long>(SocketOf(b)->gathered.size());
    default:
      return 0;
  }
}

int SocketCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int SocketDestroy(BIO* b) {
  delete SocketOf(b);
  BIO_set_data(b, nullptr);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kx socket");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, SocketWrite);
      BIO_meth_set_read_ex(m, SocketRead);
      BIO_meth_set_ctrl(m, SocketControl);
      BIO_meth_set_create(m, SocketCreate);
      BIO_meth_set_destroy(m, SocketDestroy);
    }
    return m;
  }();
  return method;
}

// Gives `ssl` the socket `fd` as its transport both ways.
bool AttachSocket(SSL* ssl, int fd, Waiting* waiting) {
  const BIO_METHOD* method = SocketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, new Socket{fd, std::string(), waiting});
  SSL_set_bio(ssl, bio, bio);
  return true;
}

// True when the processor ciphers AES-GCM with its own instructions (AES
// rounds and carry-less multiplication); without them ChaCha20-Poly1305 is
// the cheaper of the standard suites.
bool HardwareAesGcm() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
  const unsigned long caps = getauxval(AT_HWCAP);
  return (caps & HWCAP_AES) != 0 && (caps & HWCAP_PMULL) != 0;
#else
  return false;
#endif
}

// Room for several records of 16 KiB in one receive from the socket.
constexpr size_t kReadBuffer = 64 * 1024;

// What both ends' contexts share: TLS 1.3 only; the three standard suites
// with the one this processor ciphers fastest first (each byte on the wire
// is enciphered once and deciphered once); the library reading ahead of the
// record it needs, into one buffer kept for the connection's life.
bool Tune(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadBuffer);
  return SSL_CTX_set_ciphersuites(ctx, PreferredSuites().c_str()) == 1;
}

}  // namespace

std::string PreferredSuites() {
  return HardwareAesGcm()
             ? "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256"
             : "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
}

std::string LastError() {
  std::string out;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool MakeIdentity(const IdentityRequest& request, std::string* error) {
  if (request.name.empty()) {
    *error = "the certificate needs a name";
    return false;
  }
  Key issuer_key;
  Cert issuer_cert;
  if (!request.issuer_key_file.empty()) {
    issuer_key = ReadKey(request.issuer_key_file, error);
    if (!issuer_key) return false;
    issuer_cert = ReadCertificate(request.issuer_cert_file, error);
    if (!issuer_cert) return false;
  }
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Cert cert(X509_new());
  if (!key || !cert) {
    *error = "a key cannot be made: " + LastError();
    return false;
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    *error = "the system's random source failed";
    return false;
  }
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  X509_set_version(cert.get(), 2);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.name.c_str()), -1, -1,
                             0);
  X509* issuer = issuer_cert ? issuer_cert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string san = "DNS:" + request.name;
  if (!request.ip.empty()) san += ",IP:" + request.ip;
  bool ok = AddExtension(cert.get(), issuer, NID_subject_alt_name, san) &&
            AddExtension(cert.get(), issuer, NID_basic_constraints,
                         request.is_authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (ok && request.is_authority) {
    ok = AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) == 0) {
    *error = "the certificate cannot be made: " + LastError();
    return false;
  }

  // The key is written to a file made anew with mode 600: never over
  // another file, never readable by others for a moment.
  int kfd = open(request.key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (kfd < 0) {
    *error = request.key_file + ": " +
             (errno == EEXIST ? std::string("exists already; remove it to make a new identity")
                              : std::string(std::strerror(errno)));
    return false;
  }
  File kf(fdopen(kfd, "wb"));
  if (!kf) {
    close(kfd);
    *error = request.key_file + ": " + std::strerror(errno);
    return false;
  }
  bool key_written = PEM_write_PrivateKey(kf.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                          nullptr) == 1 &&
                     std::fflush(kf.get()) == 0;
  kf.reset();
  if (!key_written) {
    unlink(request.key_file.c_str());
    *error = request.key_file + ": cannot be written";
    return false;
  }
  std::string tmp = request.cert_file + ".new";
  File cf(std::fopen(tmp.c_str(), "wb"));
  bool cert_written = cf && PEM_write_X509(cf.get(), cert.get()) == 1 && std::fflush(cf.get()) == 0;
  cf.reset();
  if (!cert_written || rename(tmp.c_str(), request.cert_file.c_str()) != 0) {
    unlink(tmp.c_str());
    unlink(request.key_file.c_str());
    *error = request.cert_file + ": cannot be written";
    return false;
  }
  return true;
}

bool CertificateFingerprint(const std::string& cert_file, std::string* fingerprint,
                            std::string* error) {
  Cert c = ReadCertificate(cert_file, error);
  if (!c) return false;
  *fingerprint = FingerprintOf(c.get());
  return !fingerprint->empty();
}

bool ParseFingerprint(std::string_view text, std::string* fingerprint) {
  constexpr std::string_view kPrefix = "sha256:";
  if (text.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kPrefix[i]) return false;
  }
  std::string hex;
  for (char c : text.substr(kPrefix.size())) {
    if (c == ':') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    hex += c;
  }
  if (hex.size() != 64) return false;
  *fingerprint = std::string(kPrefix) + hex;
  return true;
}

ServerContext::~ServerContext() { SSL_CTX_free(ctx_); }

bool ServerContext::Load(const std::string& cert_file, const std::string& key_file,
                         std::string* error) {
  struct stat st;
  if (stat(key_file.c_str(), &st) != 0) {
    *error = key_file + ": " + std::strerror(errno) + " (tessarad CONFIG cert init makes it)";
    return false;
  }
  if (st.st_mode & 077) {
    *error = key_file + ": may be read or written by others; make it readable by its owner only "
                        "(chmod 600)";
    return false;
  }
  Cert cert = ReadCertificate(cert_file, error);
  if (!cert) return false;
  Key key = ReadKey(key_file, error);
  if (!key) return false;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = "TLS: " + LastError();
    return false;
  }
  if (!Tune(ctx)) {
    *error = "TLS: " + LastError();
    SSL_CTX_free(ctx);
    return false;
  }
  // The server's order of the suites decides, except that a workstation
  // naming ChaCha20-Poly1305 first (one without AES instructions) gets it.
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  // No session tickets: every connection does the whole handshake, and no
  // ticket state sits with the server.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    *error = key_file + ": does not belong to the certificate " + cert_file;
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return false;
  }
  SSL_CTX_free(ctx_);
  ctx_ = ctx;
  fingerprint_ = FingerprintOf(cert.get());
  return true;
}

Stream::~Stream() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool Stream::Accept(const ServerContext& context, std::string* error) {
  SSL* ssl = SSL_new(context.get());
  if (ssl == nullptr || !AttachSocket(ssl, fd_, &waiting_)) {
    SSL_free(ssl);
    *error = "TLS: " + LastError();
    return false;
  }
  if (SSL_accept(ssl) != 1) {
    std::string why = LastError();
    *error = "the TLS handshake failed" + (why.empty() ? std::string() : ": " + why);
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  return true;
}

bool Stream::Connect(const ClientPolicy& policy, const std::string& host, std::string* error) {
  if (policy.mode == ClientPolicy::Mode::kOff) return true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *error = "TLS: " + LastError();
    return false;
  }
  if (!Tune(ctx)) {
    *error = "TLS: " + LastError();
    SSL_CTX_free(ctx);
    return false;
  }
  if (policy.mode == ClientPolicy::Mode::kAuthority) {
    if (SSL_CTX_load_verify_locations(ctx, policy.ca_file.c_str(), nullptr) != 1) {
      ERR_clear_error();
      SSL_CTX_free(ctx);
      *error = "cannot be checked: the authority file " + policy.ca_file + " cannot be read";
      return false;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    // The pin is compared after the handshake, before a byte of the
    // protocol is sent; the chain itself proves nothing here.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the connection holds its own reference
  if (ssl == nullptr || !AttachSocket(ssl, fd_, &waiting_)) {
    SSL_free(ssl);
    *error = "TLS: " + LastError();
    return false;
  }
  if (policy.mode == ClientPolicy::Mode::kAuthority) {
    in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set1_host(ssl, host.c_str());
      SSL_set_tlsext_host_name(ssl, host.c_str());
    }
  }
  if (SSL_connect(ssl) != 1) {
    long verify = SSL_get_verify_result(ssl);
    ERR_clear_error();
    if (policy.mode == ClientPolicy::Mode::kAuthority && verify != X509_V_OK) {
      *error = std::string("presents a certificate that the authority file ") + policy.ca_file +
               " does not vouch for (" + X509_verify_cert_error_string(verify) +
               "); the connection was refused";
    } else {
      *error = "does not complete a TLS 1.3 handshake (is it a TLS server? a server with "
               "tls = off needs tls = off here)";
    }
    SSL_free(ssl);
    return false;
  }
  X509* peer = SSL_get1_peer_certificate(ssl);
  std::string got = peer ? FingerprintOf(peer) : std::string();
  X509_free(peer);
  if (policy.mode == ClientPolicy::Mode::kPin && got != policy.fingerprint) {
    *error = "presents the certificate " + (got.empty() ? std::string("(none)") : got) +
             ", not the pinned " + policy.fingerprint +
             ": it is not the configured server; the connection was refused";
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  peer_fingerprint_ = got;
  return true;
}

ssize_t Stream::ReadSome(void* data, size_t n) {
  if (n == 0) return 0;
  if (ssl_ == nullptr) {
    for (;;) {
      const ssize_t r = Receive(fd_, data, n, &waiting_);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
  for (;;) {
    size_t got = 0;
    errno = 0;
    if (SSL_read_ex(ssl_, data, n, &got) == 1) return static_cast<ssize_t>(got);
    int e = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;  // closed without close_notify
    if (e == SSL_ERROR_WANT_READ) errno = EAGAIN;
    if (errno == 0) errno = EPROTO;
    return -1;
  }
}

bool Stream::ReadAll(void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ReadSome(p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool Stream::WriteAll(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  if (ssl_ == nullptr) return SendAll(fd_, p, n);
  while (n > 0) {
    size_t put = 0;
    if (SSL_write_ex(ssl_, p, n, &put) != 1) {
      int e = SSL_get_error(ssl_, 0);
      ERR_clear_error();
      if (e == SSL_ERROR_SYSCALL && errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= put;
  }
  return BIO_flush(SSL_get_wbio(ssl_)) == 1;
}

std::string Stream::cipher_suite() const {
  return ssl_ != nullptr ? std::string(SSL_get_cipher_name(ssl_)) : std::string();
}

size_t Stream::Pending() const { return ssl_ ? static_cast<size_t>(SSL_pending(ssl_)) : 0; }

bool Stream::Buffered() const { return ssl_ != nullptr && SSL_has_pending(ssl_) == 1; }

}  // namespace tls
