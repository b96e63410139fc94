#pragma once
// The media server's byte-list route, "/bytes/TOKEN/HANDLE" (its rules are the second half of
// "shell/media_server.h"): the checks of a request, the list taken from its source, and the list
// written out, whole or as it fills. The server's skeleton ("shell/media_server.cpp") hands it the
// requests whose path begins with `byte_list_prefix`, and lends it the few pieces of HTTP that both
// routes use, declared below.

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "shell/media_server.h"

namespace shell {

inline constexpr std::string_view byte_list_prefix = "/bytes/";

// What the route needs of its server, all owned by the server and living as long as it does.
struct ByteListRoute {
  const std::string& token;
  const std::string& app_origin;
  const MediaServer::ByteListSource& lists;
  const MediaServer::FillingListSource& filling_lists;
};

// `route` is what follows the prefix, "TOKEN/HANDLE". Main context only.
void serve_byte_list(SoupServerMessage* msg, std::string_view route, const ByteListRoute& server);

// Of the skeleton, for both routes.
// A refused request ends its connection (the gate closes it once the answer is written), so that
// nobody holds a place by asking for what is not given.
void refuse(SoupServerMessage* msg, guint status);
// Closes the message's connection at once: an idle callback whose data is a referenced message.
gboolean drop_connection(gpointer message);
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace shell
