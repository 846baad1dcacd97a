// The administrators' synonyms page and its three changes.
#include <charconv>

#include "core/unicode.h"
#include "services/errors.h"
#include "services/synonyms.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/synonyms.h"

namespace tessary::web {

namespace {

// What was typed, kept in the form when it is refused (cut, so that a huge form stays small).
constexpr size_t kMaxKeptWords = 2000;

// Keeps at most kMaxKeptWords code points of valid UTF-8.
std::string kept(const std::string& typed) {
  return firstCodePoints(core::ToValidUTF8(typed), kMaxKeptWords);
}

std::string firstUpper(std::string s) {
  // Only an ASCII lowercase first byte is changed; a multi-byte first character stays as it is.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

int64_t groupID(const http::Request& r) {
  const std::string text = r.PathValue("id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Trailing characters, zero, negatives and overflow all give 0, which callers treat as no such
  // group.
  if (ec != std::errc() || end != text.data() + text.size() || id < 1) return 0;
  return id;
}

}  // namespace

void Handlers::HandleAdminSynonyms(http::ResponseWriter& w, http::Request& r) {
  if (requireAdmin(w, r) == nullptr) return;
  // Without a synonym service the page does not exist.
  if (Synonyms == nullptr) return refuseRequest(w, r, 404, "not found");
  auto groups = Synonyms->List(r.Context());
  if (!groups) return serverError(w, r, "failed to load synonyms", groups.error());
  views::SynonymsView view;
  view.Groups = std::move(*groups);
  // "Add a synonym" from the search analytics: the search text starts the new group.
  if (std::string add = kept(r.Query().Get("add")); !core::TrimSpace(add).empty()) {
    // The trailing ", " leaves the form ready for the next word of the group.
    view.NewWords = std::string(core::TrimSpace(add)) + ", ";
  }
  const views::Frame f = frame(r, "Synonyms", "admin-synonyms");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::SynonymsPanel(o, view); });
  });
}

// 'c' creates, 'u' updates and any other action deletes.
void Handlers::synonymChange(http::ResponseWriter& w, http::Request& r, char action) {
  const auth::User* admin = requireAdminPartial(w, r);
  if (admin == nullptr) return;
  if (Synonyms == nullptr) return refuseRequest(w, r, 404, "not found");
  if (!r.ParseForm()) {
    return refuseRequest(w, r, 400, "bad form", "The form could not be read.", "danger");
  }
  // Creating takes no id from the path; the other two need a positive one.
  const int64_t id = action == 'c' ? 0 : groupID(r);
  if (action != 'c' && id == 0) return refuseRequest(w, r, 404, "no such synonym group");
  const std::string typed = r.FormValue("words");
  const std::vector<std::string> words = services::SplitSynonyms(typed);

  // Starts as success and holds the service's error when the change fails.
  Result<void> done;
  std::string_view said;
  if (action == 'c') {
    auto g = Synonyms->Create(r.Context(), words, actorOf(r, *admin));
    if (!g) done = Fail(g.error());
    said = "Synonym group added.";
  } else if (action == 'u') {
    auto g = Synonyms->Update(r.Context(), id, words, actorOf(r, *admin));
    if (!g) done = Fail(g.error());
    said = "Synonym group saved.";
  } else {
    done = Synonyms->Delete(r.Context(), id, actorOf(r, *admin));
    said = "Synonym group removed.";
  }

  views::SynonymsView view;
  std::string severity = "info";
  std::string text(said);
  if (!done) {
    // A group that no longer exists gives a warning toast with status 200.
    if (done.error().Is(services::ErrNotFound)) {
      severity = "warning";
      text = "There is no such synonym group.";
    } else if (done.error().Is(services::ErrInvalidInput)) {
      const std::string message = firstUpper(invalidInputMessage(done.error())) + ".";
      severity = "danger";
      text = message;
      if (action == 'c') {
        view.NewWords = kept(typed);
        view.NewMessage = message;
      } else {
        view.EditID = id;
        view.EditWords = kept(typed);
        view.EditMessage = message;
      }
    } else {
      // Any other error ends the request without rendering the panel.
      return failRequest(w, r, "failed to change synonyms", done.error());
    }
  }
  // The list is reloaded after the change, so the panel shows the groups as they now stand.
  auto groups = Synonyms->List(r.Context());
  if (!groups) return failRequest(w, r, "failed to load synonyms", groups.error());
  view.Groups = std::move(*groups);
  const int status = !done && done.error().Is(services::ErrInvalidInput) ? 400 : 200;
  renderStatus(w, r, status, [&](views::Html& out) {
    return views::SynonymsPanelWithToast(out, view, severity, text);
  });
}

void Handlers::HandleAdminSynonymCreate(http::ResponseWriter& w, http::Request& r) {
  synonymChange(w, r, 'c');
}

void Handlers::HandleAdminSynonymUpdate(http::ResponseWriter& w, http::Request& r) {
  synonymChange(w, r, 'u');
}

void Handlers::HandleAdminSynonymDelete(http::ResponseWriter& w, http::Request& r) {
  synonymChange(w, r, 'd');
}

}  // namespace tessary::web
