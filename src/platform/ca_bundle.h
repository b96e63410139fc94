#pragma once
// The trusted root certificates, compiled into the program from the build machine's CA bundle so
// that nothing on the user's machine (files, environment variables) can add trust at run time.

#include <string_view>

namespace platform {

// PEM text of every built-in root certificate.
std::string_view ca_bundle();

}  // namespace platform
