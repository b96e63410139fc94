#pragma once
// The plug-ins of the shipped program that reach the desktop: GTK dialogs and the GIO opener.

#include <memory>

#include "shell/downloads.h"
#include "shell/shell.h"

namespace shell {

std::unique_ptr<Plugin> make_native_dialogs();
std::unique_ptr<Plugin> make_native_opener();
DownloadHandlers native_download_handlers();

}  // namespace shell
