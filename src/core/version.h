// The version string, fixed at build time (TESSARY_VERSION); "dev" when a build sets none.
#pragma once

#include <string_view>

namespace tessary::core {

std::string_view Version();

}  // namespace tessary::core
