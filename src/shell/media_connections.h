#pragma once
// The door of the loopback media server. Any local process can connect to it, so the connections
// it keeps are bounded (`ConnectionLimits`): in number, with places kept for the page's own, and
// in time, with a short one for a stranger's first request and none for a trickle of header bytes.
// While an answer is being written the connection is busy: a client reading slowly (a paused
// video) keeps it, within the bound on the number of connections. The gate accepts the connections
// itself and gives the server only those it lets in, once they have sent something: one it turns
// away costs the main loop an accept and a close.
// The system holds back a connection that has sent nothing for a while (TCP_DEFER_ACCEPT), so
// the gate meets most connections with their first request already in.
//
// Main context only: the gate works on the context that is the thread default when it is made,
// the one the server runs on.

#include <libsoup/soup.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/media_server.h"

namespace shell {

class ConnectionGate {
 public:
  // Whether a request target (its start: what follows may be cut short) names the server's token,
  // which shows the request to be the page's.
  using Vouch = std::function<bool(std::string_view target)>;

  // Watches the connections of `server`, which outlives the gate.
  ConnectionGate(SoupServer* server, ConnectionLimits limits, Vouch vouch);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Takes the connections of a listening socket (non-blocking, as GLib's are), in place of the
  // server's own listener, and hands the ones it lets in to the server.
  std::expected<void, std::string> listen(GSocket* socket);

  // Connections kept and not yet closed.
  std::size_t open_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
