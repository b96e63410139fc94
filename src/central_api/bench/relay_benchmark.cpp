// Benchmark, not a test: one `central_api_request` run through the command table in this process,
// the way the shell runs it, against the orchestrator named by TOLMIRA_CENTRAL_API_ORIGIN (with
// TOLMIRA_CENTRAL_API_CA_FILE), so the relay's own time and memory are seen without a driver's
// copies of the answer. Prints the seconds, the answer's size and the peak resident memory.
//
//   central_api_benchmark PATH        (run by tests/integration/bench/central_download.mjs)

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "central_api/commands.h"
#include "central_api/endpoint.h"
#include "json/json.h"
#include "command_table/command_table.h"

namespace {

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: central_api_benchmark PATH\n");
    return 2;
  }
  central_api::use_test_endpoint_from_environment();
  command_table::CommandTable table;
  central_api::register_commands(table);
  json::Value args = {{"request", {{"path", argv[1]}, {"method", "GET"}}}};
  const std::string args_text = json::write(args);

  const auto started = std::chrono::steady_clock::now();
  auto answer = table.invoke("central_api_request", args_text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "%s\n", answer ? answer->json.substr(0, 400).c_str() : "no such command");
    return 1;
  }
  std::printf("{\"seconds\":%.3f,\"answerBytes\":%zu,\"peakKib\":%ld}\n", seconds, answer->json.size(), peak_kib());
  return 0;
}
