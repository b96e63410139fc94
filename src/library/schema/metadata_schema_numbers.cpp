// Numbers as exact as their tokens (see metadata_schema_parts.h): the reader holds an integer
// beyond 64 bits and every decimal as a double, so the tokens a double does not hold are read
// again from the text, and compared and divided as decimals of any length.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "library/schema/metadata_schema_parts.h"

namespace library {

namespace {

using Value = json::Value;

constexpr std::int64_t exponent_bound = 100'000'000'000'000'000;  // 10^17

// ---- the numbers of a text ----

// One open container of the text being scanned, with the member or element being read in it.
struct Open {
  bool array = false;
  std::size_t index = 0;     // in an array: the element being read
  std::string_view key;      // in an object: the member being read, as written between its quotes
  bool expects_key = false;  // in an object: the next string is a key
};

// The closing quote of the string whose opening quote is at `at`: the first quote after it that an
// even run of backslashes precedes.
std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t from = at + 1;
  for (;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string_view::npos) return text.size();
    std::size_t backslashes = 0;
    while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

bool in_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Calls `found(open containers, token)` for every number of `text`, which holds one JSON value
// (the text a value was parsed from, so its syntax is not checked again). Strings, the bulk of the
// text, are skipped by searching for their closing quote.
template <class Found>
void scan_numbers(std::string_view text, Found found) {
  std::vector<Open> open;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i);
      if (!open.empty() && open.back().expects_key) {
        open.back().key = text.substr(i + 1, end - i - 1);
        open.back().expects_key = false;
      }
      i = end + 1;
    } else if (c == '{' || c == '[') {
      open.push_back(Open{c == '[', 0, {}, c == '{'});
      ++i;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      ++i;
    } else if (c == ',') {
      if (!open.empty()) {
        if (open.back().array) {
          ++open.back().index;
        } else {
          open.back().expects_key = true;
        }
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && in_number(text[end])) ++end;
      found(std::span<const Open>(open), text.substr(i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
}

// Whether the value parsed from `token` holds the token's own number as the check reads it: an
// integer of up to 18 digits, or a double whose shortest decimal is the token, which holds for up
// to 15 significant digits well inside a double's range.
bool double_holds(std::string_view token) {
  std::size_t at = token.starts_with('-') ? 1 : 0;
  std::int64_t digits = 0;
  std::int64_t first = -1;  // the first and last digit that is not 0, counted among the digits
  std::int64_t last = -1;
  std::int64_t point = -1;  // digits before the point
  for (; at < token.size() && token[at] != 'e' && token[at] != 'E'; ++at) {
    if (token[at] == '.') {
      point = digits;
      continue;
    }
    if (token[at] != '0') {
      if (first < 0) first = digits;
      last = digits;
    }
    ++digits;
  }
  if (first < 0) return true;
  const bool integer = point < 0 && at == token.size();
  if (integer && digits <= 18) return true;
  if (point < 0) point = digits;
  std::int64_t exponent = 0;
  if (at < token.size()) {
    const bool below = at + 1 < token.size() && token[at + 1] == '-';
    for (++at; at < token.size(); ++at) {
      if (token[at] >= '0' && token[at] <= '9')
        exponent = std::min<std::int64_t>(exponent * 10 + (token[at] - '0'), 1'000);
    }
    if (below) exponent = -exponent;
  }
  const std::int64_t leading = point - 1 - first + exponent;
  return last - first + 1 <= 15 && leading >= -300 && leading <= 300;
}

std::optional<std::string> member_name(std::string_view written) {
  if (written.find('\\') == std::string_view::npos) return std::string(written);
  auto unescaped = json::parse("\"" + std::string(written) + "\"");
  if (!unescaped || !unescaped->is_string()) return std::nullopt;
  return unescaped->get<std::string>();
}

// The value at the place the open containers name, if it is there.
const Value* value_at(std::span<const Open> path, const Value* root, std::span<const Value> elements) {
  const Value* at = root;
  std::size_t step = 0;
  if (root == nullptr) {
    if (path.empty() || !path.front().array || path.front().index >= elements.size()) return nullptr;
    at = &elements[path.front().index];
    step = 1;
  }
  for (; step < path.size(); ++step) {
    const Open& place = path[step];
    if (place.array) {
      if (!at->is_array() || place.index >= at->size()) return nullptr;
      at = &(*at)[place.index];
      continue;
    }
    if (!at->is_object()) return nullptr;
    const std::optional<std::string> name = member_name(place.key);
    if (!name) return nullptr;
    auto member = at->find(*name);
    if (member == at->end()) return nullptr;
    at = &*member;
  }
  return at;
}

// ---- digits ----

ExactNumber normalized(bool negative, std::string digits, std::int64_t exponent) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {};
  const std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits.erase(last + 1);
  digits.erase(0, first);
  return ExactNumber{negative, std::move(digits), std::clamp(exponent, -exponent_bound, exponent_bound)};
}

// The remainder of `dividend` (decimal digits, then `zeros` zeros) divided by `divisor` (decimal
// digits, above 0) is zero. The divisor is held in limbs of 9 digits, lowest first; the remainder
// takes one digit at a time and stays below the divisor.
bool divides(std::string_view dividend, std::uint64_t zeros, std::string_view divisor) {
  constexpr std::uint32_t base = 1'000'000'000;
  std::vector<std::uint32_t> limbs;
  for (std::size_t end = divisor.size(); end > 0;) {
    const std::size_t begin = end >= 9 ? end - 9 : 0;
    std::uint32_t limb = 0;
    std::from_chars(divisor.data() + begin, divisor.data() + end, limb);
    limbs.push_back(limb);
    end = begin;
  }
  std::vector<std::uint32_t> rest(limbs.size() + 1, 0);
  auto below_divisor = [&] {
    if (rest.back() != 0) return false;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      if (rest[i] != limbs[i]) return rest[i] < limbs[i];
    }
    return false;
  };
  auto take = [&](std::uint32_t digit) {
    std::uint64_t carry = digit;
    for (std::uint32_t& limb : rest) {
      const std::uint64_t next = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(next % base);
      carry = next / base;
    }
    while (!below_divisor()) {
      std::int64_t borrow = 0;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        std::int64_t next = std::int64_t{rest[i]} - (i < limbs.size() ? limbs[i] : 0) - borrow;
        borrow = next < 0 ? 1 : 0;
        rest[i] = static_cast<std::uint32_t>(next + borrow * base);
      }
    }
  };
  for (char digit : dividend) take(static_cast<std::uint32_t>(digit - '0'));
  for (std::uint64_t i = 0; i < zeros; ++i) take(0);
  return std::ranges::all_of(rest, [](std::uint32_t limb) { return limb == 0; });
}

// The zeros after a dividend's digits that can still change whether it is divisible: past the
// divisor's powers of 2 and 5 (at most 3.33 per digit) more tens change nothing.
std::uint64_t zeros_that_matter(const ExactNumber& value, const ExactNumber& divisor) {
  const auto shift = static_cast<std::uint64_t>(value.exponent - divisor.exponent);
  return std::min<std::uint64_t>(shift, 4 * divisor.digits.size() + 1);
}

}  // namespace

NumberTokens number_tokens_of(std::string_view text, const json::Value* root, std::span<const json::Value> elements,
                              bool every_float) {
  NumberTokens tokens;
  if (text.empty()) return tokens;
  scan_numbers(text, [&](std::span<const Open> path, std::string_view token) {
    if (!every_float && double_holds(token)) return;
    const Value* number = value_at(path, root, elements);
    if (number != nullptr && number->is_number_float()) tokens.tokens_.insert_or_assign(number, std::string(token));
  });
  return tokens;
}

NumberTokens NumberTokens::of(std::string_view text, const json::Value& value) {
  return number_tokens_of(text, &value, {}, false);
}

NumberTokens NumberTokens::of_elements(std::string_view text, std::span<const json::Value> elements) {
  return number_tokens_of(text, nullptr, elements, false);
}

ExactNumber exact_number_of_token(std::string_view token) {
  std::size_t at = 0;
  const bool negative = at < token.size() && token[at] == '-';
  if (negative) ++at;
  const auto digits_from = [&](std::size_t from) {
    std::size_t end = from;
    while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
    return end;
  };
  std::string digits;
  digits.reserve(token.size());
  std::size_t end = digits_from(at);
  digits.append(token.substr(at, end - at));
  at = end;
  std::int64_t exponent = 0;
  if (at < token.size() && token[at] == '.') {
    end = digits_from(at + 1);
    digits.append(token.substr(at + 1, end - at - 1));
    exponent -= static_cast<std::int64_t>(end - at - 1);
    at = end;
  }
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    const bool below = at < token.size() && token[at] == '-';
    if (at < token.size() && (token[at] == '-' || token[at] == '+')) ++at;
    std::int64_t written = 0;
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at) {
      written = std::min(written * 10 + (token[at] - '0'), exponent_bound * 2);
    }
    exponent += below ? -written : written;
  }
  return normalized(negative, std::move(digits), exponent);
}

ExactNumber exact_number_of(const json::Value& value, const std::string* token) {
  if (token != nullptr) return exact_number_of_token(*token);
  if (value.is_number_unsigned()) return normalized(false, std::to_string(value.get<std::uint64_t>()), 0);
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                               : static_cast<std::uint64_t>(number);
    return normalized(number < 0, std::to_string(magnitude), 0);
  }
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value.get<double>(), std::chars_format::scientific);
  return exact_number_of_token(std::string_view(text, written.ptr));
}

int compare_exact(const ExactNumber& a, const ExactNumber& b) {
  const int sign_a = a.is_zero() ? 0 : (a.negative ? -1 : 1);
  const int sign_b = b.is_zero() ? 0 : (b.negative ? -1 : 1);
  if (sign_a != sign_b) return sign_a < sign_b ? -1 : 1;
  if (sign_a == 0) return 0;
  // Both of one sign: the magnitudes by the place of the leading digit, then digit by digit.
  const std::int64_t lead_a = static_cast<std::int64_t>(a.digits.size()) + a.exponent;
  const std::int64_t lead_b = static_cast<std::int64_t>(b.digits.size()) + b.exponent;
  int magnitude = 0;
  if (lead_a != lead_b) {
    magnitude = lead_a < lead_b ? -1 : 1;
  } else {
    const std::size_t common = std::min(a.digits.size(), b.digits.size());
    const int order = std::memcmp(a.digits.data(), b.digits.data(), common);
    if (order != 0) {
      magnitude = order < 0 ? -1 : 1;
    } else if (a.digits.size() != b.digits.size()) {
      magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    }
  }
  return sign_a < 0 ? -magnitude : magnitude;
}

bool is_integer(const ExactNumber& number) { return number.is_zero() || number.exponent >= 0; }

bool is_exact_multiple(const ExactNumber& value, const ExactNumber& divisor) {
  if (value.is_zero()) return true;
  if (divisor.is_zero()) return false;  // never: compiling refuses a divisor of 0
  // Without trailing zeros the value's digits are no multiple of 10, so a divisor of a smaller
  // place divides nothing.
  if (value.exponent < divisor.exponent) return false;
  const std::uint64_t zeros = zeros_that_matter(value, divisor);
  if (value.digits.size() + zeros <= 19 && divisor.digits.size() <= 19) {
    std::uint64_t dividend = 0;
    std::uint64_t by = 0;
    for (char digit : value.digits) dividend = dividend * 10 + static_cast<unsigned>(digit - '0');
    for (std::uint64_t i = 0; i < zeros; ++i) dividend *= 10;
    for (char digit : divisor.digits) by = by * 10 + static_cast<unsigned>(digit - '0');
    return dividend % by == 0;
  }
  return divides(value.digits, zeros, divisor.digits);
}

std::uint64_t exact_multiple_steps(const ExactNumber& value, const ExactNumber& divisor) {
  if (value.is_zero() || divisor.is_zero() || value.exponent < divisor.exponent) return 1;
  return (value.digits.size() + zeros_that_matter(value, divisor)) * (divisor.digits.size() / 9 + 1);
}

}  // namespace library
