#pragma once
// Scripts the shell runs in every page at document start, before the page's own scripts.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// Defines window.__TOLMIRA__ = { invoke, convertFileSrc, windowLabel } for one window.
std::string bridge_script(std::string_view window_label, std::string_view media_base);
// Routes window.alert and window.confirm to the native message and confirmation dialogs.
std::string_view dialog_page_script();
// Fires `new CustomEvent(type, {detail})` on the page's window.
std::string page_event_script(std::string_view type, const nlohmann::json& detail);
// Hands link clicks meant for a new window (http, https, mailto, tel) to the system opener.
std::string_view opener_page_script();

}  // namespace shell
