#include "shell/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <memory>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/file_ops.h"
#include "platform/glib_ptr.h"
#include "shell/signal.h"

namespace shell {

namespace {

// One download, from its start to its end. Belongs to the download object (it goes when the
// download is finalized) and holds no reference to it.
struct Job {
  WebKitDownload* download = nullptr;
  const DownloadHandlers* handlers = nullptr;
  std::string destination;  // chosen by the user; empty until then
  std::string folder;       // private temporary folder WebKit writes into
  std::optional<std::string> error;
  bool ended = false;

  ~Job() { remove_folder(); }

  [[nodiscard]] std::string partial() const { return folder + "/download"; }

  void remove_folder() {
    if (folder.empty()) return;
    ::unlink(partial().c_str());
    ::rmdir(folder.c_str());
    folder.clear();
  }

  void end(std::optional<std::string> why) {
    if (ended) return;
    ended = true;
    remove_folder();
    if (!destination.empty() && handlers->ended) {
      handlers->ended(webkit_download_get_web_view(download), destination, why);
    }
  }
};

std::string system_text(const platform::SysError& error) { return error.message(); }

// Streams the complete temporary file into the destination through an atomic replacement.
std::optional<std::string> publish(const std::string& partial, const std::string& destination) {
  platform::FileOps& ops = platform::system_file_ops();
  auto source = ops.open(partial, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!source) return system_text(source.error());
  platform::AtomicOptions options;
  options.mode = 0644;
  options.keep_existing_mode = true;
  auto file = platform::AtomicFile::create(ops, destination, options);
  if (!file) return system_text(file.error().error);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    auto got = platform::read_full(ops, source->get(), buffer);
    if (!got) return system_text(got.error());
    if (*got == 0) break;
    if (auto wrote = file->write(std::string_view(buffer.data(), *got)); !wrote) {
      return system_text(wrote.error().error);
    }
    if (*got < buffer.size()) break;
  }
  if (auto committed = file->commit(); !committed && !committed.error().replaced()) {
    return system_text(committed.error().error);
  }
  return std::nullopt;
}

void on_failed(WebKitDownload*, GError* error, Job* job) {
  job->error = error != nullptr && error->message != nullptr ? std::string(error->message) : "the download failed";
}

// Emitted after `failed` too; only a download that did not fail is published.
void on_finished(WebKitDownload*, Job* job) {
  if (job->ended) return;
  if (job->error || job->folder.empty())
    return job->end(job->error ? job->error : std::optional<std::string>("cancelled"));
  job->end(publish(job->partial(), job->destination));
}

void answer_destination(Job* job, std::optional<std::string> chosen) {
  if (!chosen || chosen->empty() || chosen->front() != '/') {
    webkit_download_cancel(job->download);
    return;
  }
  std::string pattern = platform::temporary_directory() + "/tolmira-download-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    job->destination = *chosen;
    job->end("no temporary folder for the download");
    webkit_download_cancel(job->download);
    return;
  }
  job->folder = pattern;
  job->destination = std::move(*chosen);
  webkit_download_set_allow_overwrite(job->download, FALSE);
  webkit_download_set_destination(job->download, job->partial().c_str());
}

// The destination is asked for asynchronously: the download waits until it is set or cancelled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, Job* job) {
  // Kept alive until the answer comes (the chooser copies its callback, so the hold is shared).
  std::shared_ptr<WebKitDownload> held(platform::retain(download));
  job->handlers->choose(
      webkit_download_get_web_view(download), suggested != nullptr ? suggested : "",
      [job, held = std::move(held)](std::optional<std::string> chosen) { answer_destination(job, std::move(chosen)); });
  return TRUE;
}

void on_started(WebKitWebContext*, WebKitDownload* download, const DownloadHandlers* handlers) {
  auto* job = new Job{download, handlers, {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), "tolmira-download", job,
                         [](gpointer owned) { delete static_cast<Job*>(owned); });
  connect_borrowed<&on_decide_destination>(download, "decide-destination", job);
  connect_borrowed<&on_failed>(download, "failed", job);
  connect_borrowed<&on_finished>(download, "finished", job);
}

}  // namespace

void handle_downloads(WebKitWebContext* context, const DownloadHandlers* handlers) {
  connect_borrowed<&on_started>(context, "download-started", handlers);
}

}  // namespace shell
