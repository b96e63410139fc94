#pragma once
// Where the orchestrator is. The shipped program knows only the origin it was built with; the
// command driver and the automation build may point at a loopback fake instead, with the fake's
// throw-away CA as the only trusted root.

#include <string>

namespace central_api {

struct Endpoint {
  std::string origin;             // "https://host[:port]", no path, no trailing "/"
  std::string trusted_roots_pem;  // empty: the roots compiled into the program
};

// The endpoint in force: the built-in origin unless a test build replaced it at start-up.
Endpoint endpoint();

// For tolmira-dispatch and the automation build only, never the shipped program: takes
// TOLMIRA_CENTRAL_API_ORIGIN (when set) and the PEM file named by TOLMIRA_CENTRAL_API_CA_FILE
// (when set). Called once at start-up, before any command runs. A CA file that cannot be read is
// reported on standard error and leaves the compiled-in roots in place, so every TLS handshake
// with the fake then fails visibly.
void use_test_endpoint_from_environment();

}  // namespace central_api
