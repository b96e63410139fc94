#pragma once
// The app origin "tolmira://localhost": every page request of a window is answered from the web
// assets stored in the program file, and from nowhere else.

#include <webkit2/webkit2.h>

#include "shell/web_assets.h"

namespace shell {

// Registers the scheme on `context`, secure (Web Crypto, storage, module scripts) and CORS-enabled.
// `assets` outlives the context; nullptr answers every request as not found.
void register_app_scheme(WebKitWebContext* context, const AssetTable* assets);

}  // namespace shell
