#pragma once
// Files dropped on a web view: a file manager's drop arrives as `text/uri-list` in GTK's drag
// signals on the view (the page's dataTransfer.files is often empty), and the local files among the
// URIs reach the page as paths.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace shell {

// Watches the drags over `view` and hands the local paths of each drop (`paths_from_uris`) to
// `deliver`, once per drop and never for an empty list. The watch lives as long as the view.
void accept_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string>)> deliver);

}  // namespace shell
