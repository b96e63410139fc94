#pragma once
// The app origin "tolmira://localhost": every page request of a window is answered from the web
// assets stored in the program file, and from nowhere else; beside them, the page's byte lists on
// their way to and from the program (`byte_list_path` in "shell/shell.h", "shell/byte_store.h").

#include <webkit2/webkit2.h>

#include "shell/web_assets.h"

namespace shell {

class ByteStore;

// Registers the scheme on `context`, secure (Web Crypto, storage, module scripts) and CORS-enabled.
// `assets` and `byte_lists` outlive the context; nullptr assets answer every page request as not
// found, nullptr byte lists every list request.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets, ByteStore* byte_lists);

}  // namespace shell
