#pragma once
// Opening an address with the desktop's default handler for its scheme, through GIO: the handler
// is started directly, with the address as its argument; no shell ever sees it.

#include <expected>
#include <string>

namespace shell {

// Starts the default handler of `uri`'s scheme; the error is GIO's message. GIO starts it through
// a child that ends at once, so the handler is orphaned, and when it comes to the program (the
// subreaper of its tools' descendants) GLib's child watch reaps it once it ends, so an opened
// link leaves no zombie behind.
std::expected<void, std::string> launch_default_handler(const std::string& uri);

}  // namespace shell
