// The administrators' people page: everyone who signed in with an account, their roles as of
// their latest login, their live sessions and usable tokens, and the buttons that end every
// session or revoke every token of one person.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "services/people.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

struct PeoplePanelView {
  std::vector<services::Person> People;
  std::string_view Self;  // the signed-in administrator's id, marked "you"
};

// The panel that partial updates replace: section#people-panel.
Result<void> PeoplePanel(Html& out, const PeoplePanelView& view);
// The panel followed, when `severity` is not empty, by a toast.
Result<void> PeoplePanelWithToast(Html& out, const PeoplePanelView& view, std::string_view severity,
                                  std::string_view text);
// The people page: the frame (key "admin-people") around the panel.
Result<void> AdminPeoplePage(Html& out, const Frame& frame, const PeoplePanelView& view);

}  // namespace tessary::web::views
