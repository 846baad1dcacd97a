// The admin index page: the status panel with the run buttons and the recent runs, which polls
// itself while a run is in progress.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "services/indexer.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

// The panel (section#index-panel). While a run is in progress it asks for itself again every 2
// seconds, and its buttons are disabled; the first panel rendered after the run has finished
// lacks the polling attributes, so polling stops by itself.
Result<void> IndexPanel(Html& out, const services::IndexStatus& status);

// The panel followed by an out-of-band toast when one is given.
Result<void> IndexPanelWithToast(Html& out, const services::IndexStatus& status,
                                 const std::optional<ToastMessage>& toast);

// The panel when the status could not be read: the same id, a notice and a button that asks
// again, and no polling, so that a failing server is not asked every 2 seconds.
Result<void> IndexPanelUnavailable(Html& out);

// The status badge of a run: failed, succeeded, or running for anything else.
Result<void> RunStatusBadge(Html& out, services::RunStatus status);

// The start of a run in the server's local time: "2025-03-07 09:05:00".
std::string runWhen(const services::IndexRun& run);
// How long a run took, to the nearest 100 ms in the compact duration form ("1.3s", "1m2.3s");
// "…" while it has not finished.
std::string runDuration(const services::IndexRun& run);
// "+added ~updated −removed =unchanged".
std::string runCounts(const services::IndexRun& run);

}  // namespace tessary::web::views
