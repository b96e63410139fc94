// Hashing a large file from the page cache: the library's digest against `openssl dgst -sha256`
// on the same file, in one run. Prints figures; asserts nothing.
//
//   build/sha256_benchmark [size in MiB, default 1024] [directory, default $TMPDIR or /tmp]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/media/media_probe.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// `openssl dgst -sha256 FILE` with its output to /dev/null; the wall time, or a negative value.
double time_openssl(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "openssl";
  std::string dgst = "dgst";
  std::string algorithm = "-sha256";
  std::string target = file;
  char* argv[] = {program.data(), dgst.data(), algorithm.data(), target.data(), nullptr};
  const auto start = clock_type::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "openssl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path directory = argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  const std::filesystem::path file = directory / "tolmira-sha256-benchmark.bin";

  {
    platform::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
      std::perror("open");
      return 1;
    }
    std::vector<unsigned char> block(1 << 20);
    std::mt19937_64 random(1);
    for (auto& byte : block) byte = static_cast<unsigned char>(random());
    for (std::size_t i = 0; i < mebibytes; ++i) {
      block[0] = static_cast<unsigned char>(i);
      if (::write(out.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        std::perror("write");
        return 1;
      }
    }
  }

  // A first pass of each puts the file in the page cache; then three alternating rounds.
  static_cast<void>(library::sha256_file(file));
  static_cast<void>(time_openssl(file.string()));
  double best_ours = 1e9;
  double best_openssl = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = clock_type::now();
    auto digest = library::sha256_file(file);
    const double ours = seconds_since(start);
    if (!digest) {
      std::fprintf(stderr, "hash failed: %s\n", digest.error().message().c_str());
      return 1;
    }
    const double theirs = time_openssl(file.string());
    if (theirs < 0) {
      std::fprintf(stderr, "openssl dgst could not run\n");
      return 1;
    }
    best_ours = std::min(best_ours, ours);
    best_openssl = std::min(best_openssl, theirs);
  }
  std::filesystem::remove(file);

  const double megabytes = static_cast<double>(mebibytes) * 1.048576;
  std::printf("sha256 of %zu MiB from the page cache (best of 3)\n", mebibytes);
  std::printf("  library::sha256_file   %.3f s  %.0f MB/s\n", best_ours, megabytes / best_ours);
  std::printf("  openssl dgst -sha256   %.3f s  %.0f MB/s\n", best_openssl, megabytes / best_openssl);
  std::printf("  ratio (ours / openssl) %.3f\n", best_ours / best_openssl);
  return 0;
}
