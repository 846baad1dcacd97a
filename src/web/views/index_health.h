// The index health panel of the admin index page: what a run could not read or parse and the
// warnings it found, one run at a time (the newest finished run first, earlier ones one step
// away), paged, with the time the last run without failed files finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/timefmt.h"
#include "services/index_report.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// Problems shown per page of the panel.
inline constexpr int64_t kProblemsPageSize = 50;

struct IndexHealthView {
  std::optional<services::IndexRunProblems> Run;  // absent before the first finished run
  std::optional<core::Time> LastClean;            // the last run without failed files
  int64_t Page = 1;
};

// section#index-health; its run and page links replace it in place.
Result<void> IndexHealthPanel(Html& out, const IndexHealthView& view);

// The status badge of a finished run: "Failed", "Succeeded", or, for a run that succeeded with
// files it could not read, "Succeeded with N failed" in the warning colour.
Result<void> RunOutcomeBadge(Html& out, const services::IndexRun& run);

}  // namespace tessary::web::views
