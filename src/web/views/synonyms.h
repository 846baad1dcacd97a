// The synonyms page: the groups of words that mean the same to a search, a form to add one, and
// each group's words editable in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "services/synonyms.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

struct SynonymsView {
  std::vector<services::SynonymGroup> Groups;
  std::string NewWords;    // the add form's text
  std::string NewMessage;  // why it was refused, beside the field
  int64_t EditID = 0;      // the group whose change was refused
  std::string EditWords;
  std::string EditMessage;
};

// section#synonyms-panel; its forms replace it in place.
Result<void> SynonymsPanel(Html& out, const SynonymsView& view);
// The panel and, when `text` is not empty, a toast of `severity`.
Result<void> SynonymsPanelWithToast(Html& out, const SynonymsView& view, std::string_view severity,
                                    std::string_view text);

}  // namespace tessary::web::views
