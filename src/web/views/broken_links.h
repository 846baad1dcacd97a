// The broken-link report: the links and images of the pages that lead to no page or asset of
// their version, as the newest finished index run found them, counted per version, by target and
// by page (each page linked to its reader), then listed, paged.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "services/index_report.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

// Broken links listed per page of the report.
inline constexpr int64_t kBrokenLinksPageSize = 100;

struct BrokenLinksView {
  services::BrokenLinkReport Report;
  int64_t Page = 1;
};

// section#links-panel; its page links replace it in place.
Result<void> BrokenLinksPanel(Html& out, const BrokenLinksView& view);

}  // namespace tessary::web::views
