#include "domain/app_config.h"

namespace domain {

std::expected<AccountAppConfig, json::Error> account_app_config_from_text(std::string_view text) {
  return json::read_text<AccountAppConfig>(text);
}

std::expected<AccountAppConfig, json::Error> account_app_config_from_value(const json::Value& value) {
  return json::read_value<AccountAppConfig>(value);
}

void write_account_app_config(const AccountAppConfig& config, std::string& output) {
  json::Writer out(output, json::Form::compact);
  json::write_to(out, config);
}

void write_account_app_config(const AccountAppConfig& config, json::Writer& output) {
  json::write_to(output, config);
}

}  // namespace domain
