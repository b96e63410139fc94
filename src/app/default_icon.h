#pragma once
// The default window icon: 32 x 32 RGBA pixels (4,096 bytes) generated from icons/32x32.rgba.

#include <cstdint>
#include <span>

namespace app {
std::span<const std::uint8_t> default_icon_rgba();
}
