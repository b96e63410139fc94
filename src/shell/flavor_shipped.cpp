// The shipped program: native dialogs and opener, no automation.

#include "shell/native_plugins.h"

namespace shell {

std::expected<std::unique_ptr<Plugin>, std::string> make_dialog_plugin() { return make_native_dialogs(); }
std::expected<std::unique_ptr<Plugin>, std::string> make_opener_plugin() { return make_native_opener(); }
DownloadHandlers make_download_handlers() { return native_download_handlers(); }
std::unique_ptr<AutomationSupport> make_automation_support(std::string_view, std::string_view) { return nullptr; }

}  // namespace shell
