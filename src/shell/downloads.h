#pragma once
// Downloads that a page starts (an export offered as `<a download>` of a blob, say). The user
// chooses where the file goes; WebKit writes it into a private temporary folder, and only a
// complete file replaces the destination, atomically, so a failed or cancelled download never
// leaves a part of a file where the user asked for the whole.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell {

struct DownloadHandlers {
  // Asks for the destination of a download that suggests `suggested_name`; `answer` is called
  // once, on the main thread, with an absolute path or nullopt (the user cancelled).
  std::function<void(WebKitWebView* view, const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> answer)>
      choose;
  // Told once a chosen download has ended: the destination and, when it failed, why.
  std::function<void(WebKitWebView* view, const std::string& destination, const std::optional<std::string>& error)>
      ended;
};

// The handlers of this build (a save dialog in the shipped program, scripted answers in the
// automation build); defined beside the other per-build plug-ins.
DownloadHandlers make_download_handlers();

// Handles every download of `context`; `handlers` must outlive it.
void handle_downloads(WebKitWebContext* context, const DownloadHandlers* handlers);

}  // namespace shell
