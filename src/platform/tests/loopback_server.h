#pragma once
// A one-connection HTTP peer on 127.0.0.1 for client tests: it reads one request head (and the
// body its Content-Length announces), records it, writes the scripted bytes and closes. It gives
// up after a few seconds, so a test that never connects cannot hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform::testing {

// A listening socket on 127.0.0.1 at a port the system picks; `port` is set to it.
inline int listen_on_loopback(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (::listen(fd, backlog) != 0) std::abort();
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

class LoopbackServer {
 public:
  explicit LoopbackServer(std::string reply, bool close_before_reply = false)
      : reply_(std::move(reply)), close_before_reply_(close_before_reply) {
    listen_fd_ = listen_on_loopback(1, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    thread_.join();
    ::close(listen_fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The raw request bytes; read only after the exchange has ended.
  const std::string& received() const { return received_; }

 private:
  void serve() {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    read_request(fd);
    if (!close_before_reply_) {
      std::size_t sent = 0;
      while (sent < reply_.size()) {
        const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }

  void read_request(int fd) {
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    for (;;) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 5000) != 1) return;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received_.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = received_.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      if (wanted == std::string::npos) {
        wanted = head_end + 4;
        const auto at = received_.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) wanted += std::stoul(received_.substr(at + 16));
      }
      if (received_.size() >= wanted) return;
    }
  }

  std::string reply_;
  bool close_before_reply_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

}  // namespace platform::testing
