#include "shell/media_connections.h"

#include <gio/gio.h>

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
};

struct ConnectionGate::Impl {
  SoupServer* server;
  ConnectionLimits limits;
  GMainContext* context = g_main_context_ref_thread_default();
  std::vector<std::unique_ptr<Tracked>> connections;
  gulong started_handler = 0;
  gulong read_handler = 0;
  gulong finished_handler = 0;

  ~Impl() { g_main_context_unref(context); }

  // A socket libsoup has closed holds no descriptor any more, even while it waits to be finalized.
  std::size_t open() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(connections, [](const auto& entry) { return !g_socket_is_closed(entry->socket); }));
  }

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

  void started(GSocket* socket);
  void arm(Tracked& entry);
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

void ConnectionGate::Impl::arm(Tracked& entry) {
  disarm(entry);
  GSource* source = g_timeout_source_new_seconds(limits.idle_seconds);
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

// libsoup starts a request as soon as it has accepted a connection, and again after each answer on
// a kept one, before any of its bytes have arrived; that is where a connection is let in or shut,
// and where the time for its head starts.
void ConnectionGate::Impl::started(GSocket* socket) {
  if (socket == nullptr) return;
  if (Tracked* entry = find(socket)) {
    arm(*entry);
    return;
  }
  sweep();
  if (open() >= limits.max_connections) {
    cut(socket);
    return;
  }
  auto owned = std::make_unique<Tracked>(Tracked{this, socket, nullptr});
  Tracked& entry = *owned;
  connections.push_back(std::move(owned));
  arm(entry);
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
// may read slowly), and the number of connections bounds what slow readers can hold.
void ConnectionGate::Impl::on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  if (Tracked* entry = gate->find(soup_server_message_get_socket(msg))) disarm(*entry);
}

// Answered: a kept connection is idle until the next request, which libsoup starts only once its
// first byte arrives.
void ConnectionGate::Impl::on_request_finished(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* gate = static_cast<Impl*>(data);
  if (Tracked* entry = gate->find(soup_server_message_get_socket(msg))) gate->arm(*entry);
}

ConnectionGate::ConnectionGate(SoupServer* server, ConnectionLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->server = server;
  impl_->limits = limits;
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
