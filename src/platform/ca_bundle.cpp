#include "platform/ca_bundle.h"

#include <cstddef>

#ifndef TOLMIRA_CA_BUNDLE_FILE
#error "TOLMIRA_CA_BUNDLE_FILE must name the PEM bundle to embed"
#endif

// .incbin keeps the 200 KiB bundle out of the compiler's front end; the build re-runs this file
// whenever the bundle changes (OBJECT_DEPENDS).
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".globl tolmira_ca_bundle_begin\n"
    "tolmira_ca_bundle_begin:\n"
    ".incbin \"" TOLMIRA_CA_BUNDLE_FILE
    "\"\n"
    ".globl tolmira_ca_bundle_end\n"
    "tolmira_ca_bundle_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char tolmira_ca_bundle_begin[];
extern "C" const char tolmira_ca_bundle_end[];

namespace platform {

std::string_view ca_bundle() {
  return std::string_view(tolmira_ca_bundle_begin,
                          static_cast<std::size_t>(tolmira_ca_bundle_end - tolmira_ca_bundle_begin));
}

}  // namespace platform
