/*
 * Each operation first logs its name, service and account in calls, then returns fail if one is
 * set, and only otherwise touches value. A test therefore sees refused calls in the log too, and a
 * refused store or clear leaves value as it was.
 */
#pragma once
// A credential store in memory that records every call, for the orchestrator tests.

#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace central_api::testing {

class MemoryStore final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, platform::SecretError> lookup(std::string_view service,
                                                                          std::string_view account) override {
    calls.push_back("lookup " + std::string(service) + " / " + std::string(account));
    if (fail) return std::unexpected(*fail);
    return value;
  }
  std::expected<void, platform::SecretError> store(std::string_view service, std::string_view account, std::string_view,
                                                   std::string_view secret) override {
    // The secret and the unnamed third argument stay out of the log.
    calls.push_back("store " + std::string(service) + " / " + std::string(account));
    if (fail) return std::unexpected(*fail);
    value = std::string(secret);
    return {};
  }
  std::expected<void, platform::SecretError> ready_to_store(std::string_view service,
                                                            std::string_view account) override {
    calls.push_back("ready " + std::string(service) + " / " + std::string(account));
    if (fail) return std::unexpected(*fail);
    return {};
  }
  std::expected<void, platform::SecretError> clear(std::string_view service, std::string_view account) override {
    calls.push_back("clear " + std::string(service) + " / " + std::string(account));
    if (fail) return std::unexpected(*fail);
    value.reset();
    return {};
  }

  // One slot for all services and accounts: a lookup returns it whatever names it is given, so
  // tests check the names through calls.
  std::optional<std::string> value;
  // Stays in force for every later call until the test resets it.
  std::optional<platform::SecretError> fail;
  std::vector<std::string> calls;
};

}  // namespace central_api::testing
