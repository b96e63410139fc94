// Prints how long one bounded pattern search takes on each of the known attacks on the schema's
// `pattern` (and on two ordinary searches beside them), with the search's answer: a figure per
// case, no assertion. `regex_benchmark [repeats]`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bounded_regex.h"

namespace {

struct Case {
  std::string name;
  std::string pattern;
  std::string text;
};

// Only the last pattern has a match; the others must run out of possibilities, or into a limit,
// before they can answer. In the nested loop, "!" keeps `$` from matching, and a run of 28 letters
// can be split among the groups in 2^27 = 134,217,728 ways.
std::vector<Case> cases() {
  const std::string a_run(100'000, 'a');
  std::string letters;
  for (int i = 0; i < 100'000; ++i) letters += "abcdefghij";
  return {
      {"back-reference (.*)\\1x, 100,000 characters", "(.*)\\1x", a_run},
      {"literal of 100,001 characters, 200,000 characters", a_run + "b", a_run + a_run},
      {"nested loop ^(a+)+$, 29 characters", "^(a+)+$", std::string(28, 'a') + "!"},
      {"[a-z]+[0-9] on 1,000,000 letters", "[a-z]+[0-9]", letters},
      {"lazy empty loop (a*?)*?b, 4 characters", "(a*?)*?b", "aaaa"},
      {"label slug ^[a-z0-9]+(-[a-z0-9]+)*$, 20,000 characters", "^[a-z0-9]+(-[a-z0-9]+)*$",
       std::string(19'999, 'a') + "!"},
      {"description ^[^<>]*$, 10,000,000 characters", "^[^<>]*$", std::string(10'000'000, 'x')},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1, so `times` is never empty when the
  // median is taken.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%-58s %12s %10s\n", "search", "median ms", "answer");
  for (const Case& c : cases()) {
    auto regex = platform::BoundedRegex::compile(c.pattern);
    if (!regex) {
      std::printf("%-58s does not compile: %s\n", c.name.c_str(), regex.error().c_str());
      continue;
    }
    std::vector<double> times;
    std::string answer;
    for (int i = 0; i < repeats; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto found = regex->search(c.text);
      // Wall time of the whole search call, without the compile. The search's own limit counts
      // processor time, so a busy machine can show more than that limit.
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      // A search stopped by a limit prints its reason as the answer.
      answer = found ? (*found ? "match" : "no match") : found.error().reason;
    }
    std::sort(times.begin(), times.end());
    // With 3 repeats this is the middle time; with 4 it is the third, the upper of the two middle
    // ones.
    std::printf("%-58s %12.1f %10s\n", c.name.c_str(), times[times.size() / 2], answer.c_str());
  }
  return 0;
}
