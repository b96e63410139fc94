#pragma once
// Scripts the shell runs in every page at document start, before the page's own scripts.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// The script world of the bridge's message handler. Only the top frame's document gets a script
// in it (`bridge_world_script`), so no frame, of whatever origin, can reach the handler: it exists
// in no world that a frame's own scripts run in.
inline constexpr const char* bridge_world = "tolmira-bridge";

// Defines window.__TOLMIRA__ = { invoke, convertFileSrc, windowLabel } for one window, in the
// page's own world. Its calls go through the document, as events, to the bridge world's script.
// An answer's byte lists are fetched from `byte_list_base` + handle (the media server), or from
// the app scheme when that is empty.
std::string bridge_script(std::string_view window_label, std::string_view media_base,
                          std::string_view byte_list_base = {});
// The bridge world's script: takes the page's calls from the document, posts them to the handler
// and hands the answers back the same way.
std::string_view bridge_world_script();
// Routes window.alert and window.confirm to the native message and confirmation dialogs.
std::string_view dialog_page_script();
// Fires `new CustomEvent(type, {detail})` on the page's window.
std::string page_event_script(std::string_view type, const nlohmann::json& detail);
// Hands link clicks meant for a new window (http, https, mailto, tel) to the system opener.
std::string_view opener_page_script();

}  // namespace shell
