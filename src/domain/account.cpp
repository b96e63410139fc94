#include "domain/account.h"

namespace domain {

std::expected<AccountDefinition, json::Error> account_definition_from_text(std::string_view text) {
  return json::read_text<AccountDefinition>(text);
}

std::expected<AccountDefinition, json::Error> account_definition_from_value(const json::Value& value) {
  return json::read_value<AccountDefinition>(value);
}

void write_account_definition(const AccountDefinition& account, std::string& output) {
  json::Writer out(output, json::Form::compact);
  json::write_to(out, account);
}

void write_account_definition(const AccountDefinition& account, json::Writer& output) {
  json::write_to(output, account);
}

std::string_view account_type_text(AccountType type) { return json::Codec<AccountType>::name_of(type); }

}  // namespace domain
