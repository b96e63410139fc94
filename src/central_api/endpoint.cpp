/*
 * Holds the process-wide endpoint behind a mutex; readers get a copy, so a caller keeps one
 * matching origin and set of roots even if the endpoint is replaced meanwhile.
 */
#include "central_api/endpoint.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <tolmira/build_settings.h>

namespace central_api {
namespace {

std::mutex endpoint_mutex;
Endpoint current{std::string(tolmira::settings::central_api_origin), {}};  // guarded by endpoint_mutex

}  // namespace

Endpoint endpoint() {
  std::lock_guard lock(endpoint_mutex);
  return current;
}

void use_test_endpoint_from_environment() {
  // Starting from the current endpoint leaves a field unchanged when its variable is unset, and
  // the file is read without holding the lock.
  Endpoint chosen = endpoint();
  if (const char* origin = std::getenv("TOLMIRA_CENTRAL_API_ORIGIN"); origin != nullptr) chosen.origin = origin;
  if (const char* ca_file = std::getenv("TOLMIRA_CENTRAL_API_CA_FILE"); ca_file != nullptr && *ca_file != '\0') {
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
      std::fprintf(stderr, "TOLMIRA_CENTRAL_API_CA_FILE: cannot read %s\n", ca_file);
    } else {
      chosen.trusted_roots_pem = text.str();
    }
  }
  std::lock_guard lock(endpoint_mutex);
  current = std::move(chosen);
}

}  // namespace central_api
