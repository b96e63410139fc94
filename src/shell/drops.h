#pragma once
// Files dropped on a web view: a file manager's drop arrives as `text/uri-list` in GTK's drag
// signals on the view (the page's dataTransfer.files is often empty), and the local files among the
// URIs reach the page as paths.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace shell {

// Local paths of the URIs (non-file URIs and undecodable ones are left out), in the order given.
std::vector<std::string> paths_from_uris(char** uris);

// Watches the drags over `view` and hands the paths of each drop to `deliver`, once per drop and
// never for an empty list. The watch lives as long as the view.
void accept_file_drops(WebKitWebView* view, std::function<void(std::vector<std::string>)> deliver);

}  // namespace shell
