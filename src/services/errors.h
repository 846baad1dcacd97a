// The store's sentinel errors. They are matched through any wrapping (err.Is(ErrNotFound)); the
// website and the API map them to their answers.
#pragma once

#include "core/error.h"

namespace tessary::services {

// Nothing usable was found: no row, an expired or revoked session, token or guest code.
inline constexpr core::Sentinel ErrNotFound{"not found"};
// Wrapped by validation messages ("invalid input: a label is required").
inline constexpr core::Sentinel ErrInvalidInput{"invalid input"};
inline constexpr core::Sentinel ErrConflict{"conflict"};
inline constexpr core::Sentinel ErrForbidden{"forbidden"};
// A second index run was asked for while one is going; also matches ErrConflict.
inline constexpr core::Sentinel ErrIndexRunning{"conflict: an index run is already in progress",
                                                &ErrConflict};

}  // namespace tessary::services
