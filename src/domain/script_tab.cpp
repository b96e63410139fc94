#include "domain/script_tab.h"

namespace domain {

std::expected<AccountScriptTabConfig, json::Error> account_script_tab_config_from_text(std::string_view text) {
  return json::read_text<AccountScriptTabConfig>(text);
}

std::expected<AccountScriptTabConfig, json::Error> account_script_tab_config_from_value(const json::Value& value) {
  return json::read_value<AccountScriptTabConfig>(value);
}

void write_account_script_tab_config(const AccountScriptTabConfig& tab, std::string& output) {
  json::Writer out(output, json::Form::compact);
  json::write_to(out, tab);
}

void write_account_script_tab_config(const AccountScriptTabConfig& tab, json::Writer& output) {
  json::write_to(output, tab);
}

}  // namespace domain
