// Loading the index health panel (index_health.cpp), shared with the admin index page.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/error.h"
#include "services/index_report.h"
#include "web/views/index_health.h"

namespace tessary::web {

// The panel's data for run `run` (0: the newest finished run) and page `page` (from 1). A run
// that does not exist leaves the view without a run.
Result<views::IndexHealthView> LoadIndexHealth(services::IndexReport& reports,
                                               const core::Context& ctx, int64_t run, int64_t page);

}  // namespace tessary::web
