/*
 * Exposes the build-time TESSARY_VERSION macro as a string view; the literal has static storage,
 * so the view never dangles.
 */
#include "core/version.h"

#ifndef TESSARY_VERSION
#define TESSARY_VERSION "dev"
#endif

namespace tessary::core {

std::string_view Version() { return TESSARY_VERSION; }

}  // namespace tessary::core
