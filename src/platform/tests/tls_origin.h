#pragma once
// An HTTPS origin on 127.0.0.1 for client tests, with a key and a self-signed certificate made in
// memory when it starts (its PEM is what the client is told to trust). It keeps its connections
// open and answers each request, read by its head and Content-Length, with the bytes a script
// gives: pieces written one by one, each in a TLS record of its own and each after its pause, so a
// test can stage an origin that sends more than one answer's bytes, at once or a moment later. It
// serves each connection on a thread of its own, for a few seconds and a bounded number of
// requests, and stops by itself.
//
//   platform::testing::TlsOrigin origin([](const std::string& head) {
//     return platform::testing::Answer{{{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}};
//   });
//   request.url = origin.url("/x");
//   request.trusted_roots_pem = origin.certificate_pem();

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tests/loopback_server.h"

namespace platform::testing {

// The bytes of one answer as the origin writes them: each piece after its pause.
struct Answer {
  std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
};

// Gives the answer to a request from its head (the request line and headers).
using AnswerScript = std::function<Answer(const std::string& head)>;

class TlsOrigin {
 public:
  explicit TlsOrigin(AnswerScript script, std::size_t most_requests = 1000,
                     std::chrono::seconds lifetime = std::chrono::seconds(60))
      : script_(std::move(script)), most_requests_(most_requests) {
    // A write to a connection the client has closed fails with EPIPE instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    make_certificate();
    listen_fd_ = listen_on_loopback(64, port_);
    give_up_ = std::chrono::steady_clock::now() + lifetime;
    acceptor_ = std::thread([this] { accept_connections(); });
  }
  ~TlsOrigin() {
    stopping_ = true;
    acceptor_.join();
    {
      // A connection thread blocked in a read wakes with the end of its connection.
      std::lock_guard lock(mutex_);
      for (int fd : connection_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& connection : connection_threads_) connection.join();
    ::close(listen_fd_);
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  std::string url(const std::string& target) const { return "https://127.0.0.1:" + std::to_string(port_) + target; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  // How many connections have been accepted so far.
  std::size_t connections() const { return accepted_; }
  // How many answers have been written to their last piece, or given up when the client had gone.
  std::size_t answers_ended() const { return ended_; }

 private:
  void make_certificate() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    if (key_ == nullptr || certificate_ == nullptr) std::abort();
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX extensions;
    X509V3_set_ctx_nodb(&extensions);
    X509V3_set_ctx(&extensions, certificate_, certificate_, nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
          std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensions, nid, value);
      if (extension == nullptr) std::abort();
      X509_add_ext(certificate_, extension, -1);
      X509_EXTENSION_free(extension);
    }
    if (X509_sign(certificate_, key_, EVP_sha256()) == 0) std::abort();
    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, certificate_);
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem, &data);
    certificate_pem_.assign(data, static_cast<std::size_t>(size));
    BIO_free(pem);
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate(context_, certificate_) != 1 ||
        SSL_CTX_use_PrivateKey(context_, key_) != 1) {
      std::abort();
    }
  }

  void accept_connections() {
    while (!stopping_ && std::chrono::steady_clock::now() < give_up_ && answered_ < most_requests_) {
      pollfd waiting{listen_fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      // A connection the client keeps idle ends with the origin's lifetime at the latest.
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(give_up_ - std::chrono::steady_clock::now());
      timeval limit{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // Each piece leaves when it is written, not when the client's acknowledgement of the one
      // before comes back with its next request.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      connection_fds_.push_back(fd);
      connection_threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* tls = SSL_new(context_);
    SSL_set_fd(tls, fd);
    if (SSL_accept(tls) == 1) {
      std::string pending;
      for (;;) {
        auto head = next_request(tls, pending);
        if (!head || stopping_ || answered_++ >= most_requests_) break;
        bool written = true;
        for (const auto& [pause, bytes] : script_(*head).pieces) {
          std::this_thread::sleep_for(pause);
          if (stopping_ || SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
            written = false;
            break;
          }
        }
        ++ended_;
        if (!written) break;
      }
    }
    SSL_free(tls);
    std::lock_guard lock(mutex_);
    // Closed here, under the lock, so the destructor never shuts a number down that is reused.
    std::erase(connection_fds_, fd);
    ::close(fd);
  }

  // The next request's head, once it and the body its Content-Length announces have arrived.
  static std::optional<std::string> next_request(SSL* tls, std::string& pending) {
    char buffer[4096];
    for (;;) {
      const auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t wanted = head_end + 4;
        if (const auto at = pending.find("Content-Length: "); at < head_end) {
          wanted += std::stoul(pending.substr(at + 16));
        }
        if (pending.size() >= wanted) {
          std::string head = pending.substr(0, head_end + 2);
          pending.erase(0, wanted);
          return head;
        }
      }
      const int got = SSL_read(tls, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  AnswerScript script_;
  std::size_t most_requests_;
  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  std::string certificate_pem_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point give_up_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> accepted_ = 0;
  std::atomic<std::size_t> answered_ = 0;
  std::atomic<std::size_t> ended_ = 0;
  std::mutex mutex_;
  std::vector<int> connection_fds_;               // guarded by mutex_
  std::vector<std::thread> connection_threads_;  // guarded by mutex_ while the acceptor runs
  std::thread acceptor_;
};

}  // namespace platform::testing
