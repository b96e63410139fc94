#include "shell/media_connections.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/glib_ptr.h"

namespace shell {

using platform::GObjectPtr;
using platform::GSourcePtr;

// The peer of a connection, as accepted. Every loopback address (127.0.0.0/8) can be a peer's, so
// the address counts as well as the port.
struct Peer {
  std::uint32_t address = 0;  // network order
  std::uint16_t port = 0;     // network order
  bool operator==(const Peer&) const = default;
};

// One connection kept. The gate accepts it and holds it while it has sent nothing (`held`, with a
// watch for its first bytes); then its socket belongs to libsoup, which closes it when the exchange
// ends or fails, and the entry goes when the socket is finalized.
struct Tracked {
  ConnectionGate::Impl* gate;
  GSocket* socket;      // not owned once handed over; valid until the weak reference fires
  Peer peer;
  GObjectPtr<GSocket> held;  // the gate's own reference, until libsoup has the connection
  GSourcePtr watch;          // while held: its first bytes, or its end
  GSourcePtr deadline;       // armed while the head of a request is awaited
  bool page = false;         // a request of it has named the token
  bool reprieved = false;    // its idle time ran out with its next request already waiting unread
};

struct ConnectionGate::Impl {
  SoupServer* server;
  ConnectionLimits limits;
  Vouch vouch;
  GMainContext* context = g_main_context_ref_thread_default();
  std::vector<std::unique_ptr<Tracked>> connections;  // in the order they came
  GObjectPtr<GSocket> listening;
  GSourcePtr accepting;
  // Strangers whose bytes went to libsoup in the current second: the rest are closed at once.
  gint64 window_start = 0;
  std::size_t window_strangers = 0;
  gulong started_handler = 0;
  gulong read_handler = 0;
  gulong finished_handler = 0;

  ~Impl() { g_main_context_unref(context); }

  // A socket libsoup has closed holds no descriptor any more, even while it waits to be finalized.
  static bool is_open(const std::unique_ptr<Tracked>& entry) { return !g_socket_is_closed(entry->socket); }
  static bool is_stranger(const std::unique_ptr<Tracked>& entry) { return is_open(entry) && !entry->page; }

  std::size_t open() const { return static_cast<std::size_t>(std::ranges::count_if(connections, is_open)); }
  std::size_t strangers() const { return static_cast<std::size_t>(std::ranges::count_if(connections, is_stranger)); }

  // Entries of sockets closed meanwhile and not waited on: libsoup may hold such a socket for a long
  // time (see `cut`), and the gate has nothing more to do with it.
  void sweep() {
    std::erase_if(connections, [](const auto& entry) {
      if (!g_socket_is_closed(entry->socket) || entry->deadline || entry->held) return false;
      g_object_weak_unref(G_OBJECT(entry->socket), &Impl::on_gone, entry.get());
      return true;
    });
  }

  // The connection a request came on. libsoup (3.2) names no socket for a connection it was handed,
  // so it is found by its peer: the latest one still open, a peer's address being used again only
  // once its connection has closed.
  Tracked* find(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (remote == nullptr || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
    auto* inet = G_INET_SOCKET_ADDRESS(remote);
    GInetAddress* address = g_inet_socket_address_get_address(inet);
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV4) return nullptr;
    Peer peer{0, htons(g_inet_socket_address_get_port(inet))};
    std::memcpy(&peer.address, g_inet_address_to_bytes(address), sizeof peer.address);
    for (auto entry = connections.rbegin(); entry != connections.rend(); ++entry) {
      if ((*entry)->peer == peer && !(*entry)->held && is_open(*entry)) return entry->get();
    }
    return nullptr;
  }

  // What a newcomer has sent so far, looked at without being taken: libsoup reads the request as
  // ever. Room for the longest method and the longest prefix a vouch needs.
  enum class FirstLine { none, page, stranger, gone };
  FirstLine first_line(int fd) const {
    char start[128];
    const ssize_t got = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return FirstLine::gone;
    if (got < 0) return FirstLine::none;
    const std::string_view line(start, static_cast<std::size_t>(got));
    const auto space = line.find(' ');
    return space != std::string_view::npos && vouch(line.substr(space + 1)) ? FirstLine::page : FirstLine::stranger;
  }
  bool first_line_vouches(GSocket* socket) const { return first_line(g_socket_get_fd(socket)) == FirstLine::page; }

  // Whether one more stranger's bytes may go to libsoup in this second.
  bool stranger_budget() {
    const gint64 now = g_get_monotonic_time();
    if (now - window_start >= G_USEC_PER_SEC) {
      window_start = now;
      window_strangers = 0;
    }
    if (window_strangers >= limits.max_strangers) return false;
    ++window_strangers;
    return true;
  }

  std::expected<void, std::string> listen(GSocket* socket);
  std::expected<void, std::string> keep_alive_listener();
  void admit(int fd, Peer peer);
  void hand_over(Tracked& entry);
  void drop(Tracked* entry);
  void started(Tracked* entry);
  bool make_room();
  void arm(Tracked& entry, unsigned seconds);
  static void disarm(Tracked& entry);
  void forget(Tracked* entry);

  static gboolean on_incoming(GSocket*, GIOCondition, gpointer data);
  static gboolean on_first_bytes(GSocket*, GIOCondition, gpointer data);
  static gboolean on_deadline(gpointer data);
  static void on_gone(gpointer data, GObject*);
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data);
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data);
  static void on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer data);
};

namespace {

// Closed outright, not only shut: libsoup (3.2) keeps a kept connection whose peer has gone while
// it waits for the next request, descriptor and all, so the gate closes the descriptor itself.
// libsoup's next read or write on it then fails and it lets the connection go.
void cut(GSocket* socket) { g_socket_close(socket, nullptr); }

// Whether a connection's peer has sent bytes that nobody has read yet.
bool has_bytes_waiting(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void destroy(GSourcePtr& source) {
  if (!source) return;
  g_source_destroy(source.get());
  source.reset();
}

// Newcomers taken from the listening queue in one turn of the main loop, so that a queue kept full
// by strangers leaves the loop its other work.
constexpr int accepts_per_turn = 64;

}  // namespace

void ConnectionGate::Impl::arm(Tracked& entry, unsigned seconds) {
  disarm(entry);
  GSource* source = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(source, &Impl::on_deadline, &entry, nullptr);
  g_source_attach(source, context);
  entry.deadline.reset(source);
}

void ConnectionGate::Impl::disarm(Tracked& entry) {
  if (!entry.deadline) return;
  g_source_destroy(entry.deadline.get());
  entry.deadline.reset();
}

void ConnectionGate::Impl::forget(Tracked* entry) {
  disarm(*entry);
  std::erase_if(connections, [entry](const auto& owned) { return owned.get() == entry; });
}

// The stranger that has waited longest gives way; false when there is none. A connection whose
// first line had not come when it was let in, and names the token now, is the page's and stays.
// The entry of the one that gives way stays until its socket is finalized (its deadline,
// disarmed, no longer holds it).
bool ConnectionGate::Impl::make_room() {
  for (const auto& entry : connections) {
    if (!is_stranger(entry)) continue;
    if (first_line_vouches(entry->socket)) {
      entry->page = true;
      continue;
    }
    if (entry->held) {
      drop(entry.get());
    } else {
      disarm(*entry);
      cut(entry->socket);
    }
    return true;
  }
  return false;
}

// The gate accepts every connection itself, so that one it turns away costs a close and nothing
// of libsoup's. A newcomer beyond the bounds takes the place of a stranger or is closed; one that
// has sent nothing yet is held here until its first bytes come (or its time is up); a stranger's
// bytes go to libsoup (which answers and closes it) only within a budget a second, beyond which it
// is closed unanswered.
std::expected<void, std::string> ConnectionGate::Impl::listen(GSocket* socket) {
  if (auto kept = keep_alive_listener(); !kept) return kept;
  GError* raw = nullptr;
  if (limits.silent_seconds > 0 &&
      !g_socket_set_option(socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, static_cast<gint>(limits.silent_seconds), &raw)) {
    platform::GErrorPtr error(raw);
    return std::unexpected(std::string("cannot hold silent connections back: ") + error->message);
  }
  listening = platform::retain(socket);
  GSource* source = g_socket_create_source(socket, G_IO_IN, nullptr);
  g_source_set_callback(source, G_SOURCE_FUNC(&Impl::on_incoming), this, nullptr);
  g_source_attach(source, context);
  accepting.reset(source);
  return {};
}

// libsoup (3.2) keeps a connection open for its next request only while the server has a listener
// of its own, and the gate is the only door. So the server is given one that nobody can reach: a
// local socket whose name is gone once it listens.
std::expected<void, std::string> ConnectionGate::Impl::keep_alive_listener() {
  GError* raw = nullptr;
  const auto failed = [&](std::string_view what) {
    platform::GErrorPtr error(raw);
    return std::unexpected(std::string(what) + (error ? error->message : "unknown error"));
  };
  platform::GCharPtr directory(g_dir_make_tmp("tolmira-media-XXXXXX", &raw));
  if (!directory) return failed("cannot make the media server's listener: ");
  const std::string name = std::string(directory.get()) + "/door";
  GObjectPtr<GSocket> keeper =
      platform::adopt(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &raw));
  GObjectPtr<GSocketAddress> address = platform::adopt(g_unix_socket_address_new(name.c_str()));
  const bool listens = keeper && g_socket_bind(keeper.get(), address.get(), FALSE, &raw) &&
                       g_socket_listen(keeper.get(), &raw) &&
                       soup_server_listen_socket(server, keeper.get(), SoupServerListenOptions{}, &raw);
  ::unlink(name.c_str());
  ::rmdir(directory.get());
  if (!listens) return failed("cannot make the media server's listener: ");
  return {};
}

gboolean ConnectionGate::Impl::on_incoming(GSocket* socket, GIOCondition, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  for (int i = 0; i < accepts_per_turn; ++i) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd =
        ::accept4(g_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    gate->admit(fd, Peer{from.sin_addr.s_addr, from.sin_port});
  }
  return G_SOURCE_CONTINUE;
}

void ConnectionGate::Impl::admit(int fd, Peer peer) {
  const FirstLine line = first_line(fd);
  if (line == FirstLine::gone || (line == FirstLine::stranger && !stranger_budget())) {
    ::close(fd);
    return;
  }
  sweep();
  const bool page = line == FirstLine::page;
  const auto full = [&] { return open() >= limits.max_connections || (!page && strangers() >= limits.max_strangers); };
  if (full() && !make_room() && full()) {
    ::close(fd);
    return;
  }
  GSocket* socket = g_socket_new_from_fd(fd, nullptr);
  if (socket == nullptr) {
    ::close(fd);
    return;
  }
  auto owned =
      std::make_unique<Tracked>(Tracked{this, socket, peer, GObjectPtr<GSocket>(socket), nullptr, nullptr, page});
  Tracked& entry = *owned;
  connections.push_back(std::move(owned));
  g_object_weak_ref(G_OBJECT(socket), &Impl::on_gone, &entry);
  arm(entry, page ? limits.idle_seconds : limits.first_request_seconds);
  if (line != FirstLine::none) {
    hand_over(entry);
    return;
  }
  GSource* watch = g_socket_create_source(socket, G_IO_IN, nullptr);
  g_source_set_callback(watch, G_SOURCE_FUNC(&Impl::on_first_bytes), &entry, nullptr);
  g_source_attach(watch, context);
  entry.watch.reset(watch);
}

// A held connection has sent its first bytes, or has ended.
gboolean ConnectionGate::Impl::on_first_bytes(GSocket* socket, GIOCondition, gpointer data) {
  auto& entry = *static_cast<Tracked*>(data);
  Impl& gate = *entry.gate;
  const FirstLine line = gate.first_line(g_socket_get_fd(socket));
  if (line == FirstLine::none) return G_SOURCE_CONTINUE;
  // The source is being dispatched: GLib holds it until this returns.
  entry.watch.reset();
  if (line == FirstLine::gone || (line == FirstLine::stranger && !gate.stranger_budget())) {
    gate.drop(&entry);
    return G_SOURCE_REMOVE;
  }
  if (line == FirstLine::page) {
    entry.page = true;
    gate.arm(entry, gate.limits.idle_seconds);
  }
  gate.hand_over(entry);
  return G_SOURCE_REMOVE;
}

// libsoup takes the connection; the gate keeps only its weak reference to the socket.
void ConnectionGate::Impl::hand_over(Tracked& entry) {
  destroy(entry.watch);
  GObjectPtr<GSocket> socket = std::move(entry.held);
  GObjectPtr<GSocketConnection> stream = platform::adopt(g_socket_connection_factory_create_connection(socket.get()));
  GObjectPtr<GSocketAddress> local = platform::adopt(g_socket_get_local_address(socket.get(), nullptr));
  GObjectPtr<GSocketAddress> remote = platform::adopt(g_socket_get_remote_address(socket.get(), nullptr));
  if (!local || !remote ||
      !soup_server_accept_iostream(server, G_IO_STREAM(stream.get()), local.get(), remote.get(), nullptr)) {
    disarm(entry);
    cut(socket.get());
  }
}

// A held connection closed and forgotten at once: libsoup never had it.
void ConnectionGate::Impl::drop(Tracked* entry) {
  destroy(entry->watch);
  g_object_weak_unref(G_OBJECT(entry->socket), &Impl::on_gone, entry);
  cut(entry->socket);
  forget(entry);
}

// libsoup starts a request as soon as it has a connection, and again after each answer on a kept
// one, before any of its bytes have arrived; that is where the time for its head starts.
void ConnectionGate::Impl::started(Tracked* entry) {
  if (entry != nullptr) arm(*entry, entry->page ? limits.idle_seconds : limits.first_request_seconds);
}

// A loop kept busy (strangers at the door can keep it so) can run a page connection's idle
// deadline after its next request has come but before libsoup has read it: that request came in
// time, so it gets the short time of a first request to be read, once per wait.
gboolean ConnectionGate::Impl::on_deadline(gpointer data) {
  auto& entry = *static_cast<Tracked*>(data);
  // The source is being dispatched: GLib holds it until this returns.
  entry.deadline.reset();
  if (entry.held) {
    entry.gate->drop(&entry);
  } else if (entry.page && !entry.reprieved && has_bytes_waiting(g_socket_get_fd(entry.socket))) {
    entry.reprieved = true;
    entry.gate->arm(entry, entry.gate->limits.first_request_seconds);
  } else {
    cut(entry.socket);
  }
  return G_SOURCE_REMOVE;
}

void ConnectionGate::Impl::on_gone(gpointer data, GObject*) {
  auto* entry = static_cast<Tracked*>(data);
  entry->gate->forget(entry);
}

void ConnectionGate::Impl::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  gate->started(gate->find(msg));
}

// The head is in: while the answer is written the connection is busy, not idle (a paused video
// may read slowly), and the number of connections bounds what slow readers can hold. A head that
// names the token makes the connection the page's.
void ConnectionGate::Impl::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  Tracked* entry = gate->find(msg);
  if (entry == nullptr) return;
  disarm(*entry);
  entry->reprieved = false;
  if (const char* path = g_uri_get_path(soup_server_message_get_uri(msg)); path != nullptr && gate->vouch(path)) {
    entry->page = true;
  }
}

// Answered: a refused answer ends its connection; a kept connection of the page is idle until its
// next request, which libsoup starts only once its first byte arrives.
void ConnectionGate::Impl::on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  Tracked* entry = gate->find(msg);
  if (entry == nullptr) return;
  if (soup_server_message_get_status(msg) >= SOUP_STATUS_BAD_REQUEST || !entry->page) {
    disarm(*entry);
    cut(entry->socket);
    return;
  }
  gate->arm(*entry, gate->limits.idle_seconds);
}

ConnectionGate::ConnectionGate(SoupServer* server, ConnectionLimits limits, Vouch vouch)
    : impl_(std::make_unique<Impl>()) {
  impl_->server = server;
  impl_->limits = limits;
  impl_->vouch = std::move(vouch);
  impl_->started_handler =
      g_signal_connect(server, "request-started", G_CALLBACK(&Impl::on_request_started), impl_.get());
  impl_->read_handler = g_signal_connect(server, "request-read", G_CALLBACK(&Impl::on_request_read), impl_.get());
  impl_->finished_handler =
      g_signal_connect(server, "request-finished", G_CALLBACK(&Impl::on_request_finished), impl_.get());
}

ConnectionGate::~ConnectionGate() {
  Impl& impl = *impl_;
  g_signal_handler_disconnect(impl.server, impl.started_handler);
  g_signal_handler_disconnect(impl.server, impl.read_handler);
  g_signal_handler_disconnect(impl.server, impl.finished_handler);
  destroy(impl.accepting);
  for (const auto& entry : impl.connections) {
    g_object_weak_unref(G_OBJECT(entry->socket), &Impl::on_gone, entry.get());
    Impl::disarm(*entry);
    destroy(entry->watch);
    g_socket_shutdown(entry->socket, TRUE, TRUE, nullptr);
  }
}

std::expected<void, std::string> ConnectionGate::listen(GSocket* socket) { return impl_->listen(socket); }

std::size_t ConnectionGate::open_connections() const { return impl_->open(); }

}  // namespace shell
