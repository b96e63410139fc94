#include "central_api/commands.h"

#include <memory>

#include "central_api/credential.h"
#include "central_api/relay.h"
#include "command_table/command_table.h"

namespace central_api {
namespace {

constexpr std::string_view request_command = "central_api_request";

// The relay's answer text is built while the answer arrives (see CentralApiResponse); this
// adapter hands it over whole instead of writing the record a second time.
command_table::Answer relay_adapter(json::Value args, std::size_t divert_from,
                                    const command_table::Reply::EarlyReceiver& early) {
  json::Value* found = args.is_object() && args.contains("request") ? &args["request"] : nullptr;
  if (found == nullptr) {
    return command_table::Answer{
        false, json::write(json::Value(command_table::invalid_args(
                   request_command, "request", command_table::missing_key(request_command, "request"))))};
  }
  // The body moves into the request, and what is left of the arguments goes before the exchange.
  auto request = command_table::ArgumentReader<CentralApiRequest>::take(*found);
  args = json::Value();
  if (!request) {
    return command_table::Answer{
        false, json::write(json::Value(command_table::invalid_args(request_command, "request", request.error())))};
  }
  // A body kept as bytes goes to the page as it downloads when the reply can take it so: the
  // answer's text goes at the head, and a failure after it reaches the page through the list.
  std::unique_ptr<json::ListFiller> filler;
  EarlyBody early_body;
  if (early) {
    early_body = [&](std::string json, std::size_t length) {
      filler = early(std::move(json), "/body", length);
      return filler.get();
    };
  }
  auto response = central_api_request(std::move(*request), platform::system_secret_store(), divert_from, early_body);
  if (!response) {
    command_table::Answer refusal = command_table::error_answer(response.error());
    if (filler) filler->fail(refusal.json);
    return refusal;
  }
  return command_table::Answer{true, std::move(response->json), std::move(response->bytes)};
}

}  // namespace

void register_commands(command_table::CommandTable& table) {
  table.add(
      "central_api_connect", command_table::Mode::async,
      [](std::string token) { return central_api_connect(std::move(token)); }, "token");
  table.add_adapter(std::string(request_command), command_table::Mode::async, command_table::ErrorFamily::string,
                    // The relay's answer is the service's own JSON text, passed on as it came.
                    [](json::Value args, std::size_t divert_from, const command_table::Reply::EarlyReceiver& early) {
                      return relay_adapter(std::move(args), divert_from, early);
                    });
  table.add("central_api_credential_status", command_table::Mode::sync,
            [] { return credential_status_within(keyring_deadline, platform::system_secret_store()); });
  table.add("central_api_clear_credential", command_table::Mode::sync,
            [] { return clear_credential_within(keyring_deadline, platform::system_secret_store()); });
}

}  // namespace central_api
