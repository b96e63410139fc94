// A broken Secret Service for the time-out tests: it owns org.freedesktop.secrets on the session
// bus it is given and never answers a call made to it, the way a hung keyring daemon would. It
// prints "ready" once it owns the name, and ends when its standard input closes or after its
// lifetime (the first argument, in milliseconds; 60000 by default), whichever comes first.
//   DBUS_SESSION_BUS_ADDRESS=... silent-secret-service [lifetime-ms]

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

GMainLoop* loop = nullptr;

// Runs on GDBus's worker thread and owns `message`: a call dropped here is never answered, not
// even with an error (GDBus would otherwise answer calls to unknown objects itself).
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

void acquired(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

void lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "silent-secret-service: could not own %s\n", name);
  std::exit(1);
}

gboolean input_closed(gint fd, GIOCondition, gpointer) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

gboolean lifetime_over(gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const long lifetime = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60000;
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "silent-secret-service: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_add_filter(connection, drop_calls, nullptr, nullptr);
  const guint owner = g_bus_own_name_on_connection(
      connection, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost, nullptr, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), input_closed, nullptr);
  g_timeout_add(static_cast<guint>(lifetime > 0 ? lifetime : 60000), lifetime_over, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_object_unref(connection);
  return 0;
}
