#include "shell/media_connections.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/glib_ptr.h"

namespace shell {

using platform::GSourcePtr;

// One connection kept. Its socket belongs to libsoup, which closes it when the exchange ends or
// fails; the entry goes when the socket is finalized.
struct Tracked {
  ConnectionGate::Impl* gate;
  GSocket* socket;      // not owned; valid until the weak reference fires
  GSourcePtr deadline;  // armed while the head of a request is awaited
  bool page = false;    // a request of it has named the token
};

struct ConnectionGate::Impl {
  SoupServer* server;
  ConnectionLimits limits;
  Vouch vouch;
  GMainContext* context = g_main_context_ref_thread_default();
  std::vector<std::unique_ptr<Tracked>> connections;  // in the order they came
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
      if (!g_socket_is_closed(entry->socket) || entry->deadline) return false;
      g_object_weak_unref(G_OBJECT(entry->socket), &Impl::on_gone, entry.get());
      return true;
    });
  }

  Tracked* find(GSocket* socket) {
    auto found = std::ranges::find_if(connections, [&](const auto& entry) { return entry->socket == socket; });
    return found == connections.end() ? nullptr : found->get();
  }

  // Whether the first line a newcomer has sent already names the token. Only looked at, not
  // taken: libsoup reads the request as ever. Nothing sent yet counts as a stranger's.
  bool first_line_vouches(GSocket* socket) const {
    // Room for the longest method and the longest prefix a vouch needs.
    char start[128];
    const ssize_t got = ::recv(g_socket_get_fd(socket), start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) return false;
    const std::string_view line(start, static_cast<std::size_t>(got));
    const auto space = line.find(' ');
    return space != std::string_view::npos && vouch(line.substr(space + 1));
  }

  void started(GSocket* socket);
  bool make_room();
  void arm(Tracked& entry, unsigned seconds);
  static void disarm(Tracked& entry);
  void forget(Tracked* entry);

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
    disarm(*entry);
    cut(entry->socket);
    return true;
  }
  return false;
}

// libsoup starts a request as soon as it has accepted a connection, and again after each answer on
// a kept one, before any of its bytes have arrived; that is where a connection is let in or shut,
// and where the time for its head starts.
void ConnectionGate::Impl::started(GSocket* socket) {
  if (socket == nullptr) return;
  if (Tracked* entry = find(socket)) {
    arm(*entry, entry->page ? limits.idle_seconds : limits.first_request_seconds);
    return;
  }
  sweep();
  const bool page = first_line_vouches(socket);
  const auto full = [&] {
    return open() >= limits.max_connections || (!page && strangers() >= limits.max_strangers);
  };
  if (full() && !make_room() && full()) {
    cut(socket);
    return;
  }
  auto owned = std::make_unique<Tracked>(Tracked{this, socket, nullptr, page});
  Tracked& entry = *owned;
  connections.push_back(std::move(owned));
  arm(entry, page ? limits.idle_seconds : limits.first_request_seconds);
  g_object_weak_ref(G_OBJECT(socket), &Impl::on_gone, &entry);
}

gboolean ConnectionGate::Impl::on_deadline(gpointer data) {
  auto& entry = *static_cast<Tracked*>(data);
  // The source is being dispatched: GLib holds it until this returns.
  entry.deadline.reset();
  cut(entry.socket);
  return G_SOURCE_REMOVE;
}

void ConnectionGate::Impl::on_gone(gpointer data, GObject*) {
  auto* entry = static_cast<Tracked*>(data);
  entry->gate->forget(entry);
}

void ConnectionGate::Impl::on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  static_cast<Impl*>(data)->started(soup_server_message_get_socket(msg));
}

// The head is in: while the answer is written the connection is busy, not idle (a paused video
// may read slowly), and the number of connections bounds what slow readers can hold. A head that
// names the token makes the connection the page's.
void ConnectionGate::Impl::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  Tracked* entry = gate->find(soup_server_message_get_socket(msg));
  if (entry == nullptr) return;
  disarm(*entry);
  if (const char* path = g_uri_get_path(soup_server_message_get_uri(msg)); path != nullptr && gate->vouch(path)) {
    entry->page = true;
  }
}

// Answered: a refused answer ends its connection; a kept connection of the page is idle until its
// next request, which libsoup starts only once its first byte arrives.
void ConnectionGate::Impl::on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  Tracked* entry = gate->find(soup_server_message_get_socket(msg));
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
  for (const auto& entry : impl.connections) {
    g_object_weak_unref(G_OBJECT(entry->socket), &Impl::on_gone, entry.get());
    Impl::disarm(*entry);
    g_socket_shutdown(entry->socket, TRUE, TRUE, nullptr);
  }
}

std::size_t ConnectionGate::open_connections() const { return impl_->open(); }

}  // namespace shell
