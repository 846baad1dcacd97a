/*
 * Renders the admin panel of synonym groups as HTML through the Html writer: an add form, a table
 * with an edit form and a remove form for each group, and a folded list of the built-in
 * abbreviations. Each form posts with htmx and swaps the response in place of #synonyms-panel, so
 * every action is answered with the whole panel again. A refused edit is shown by matching EditID
 * against each group's ID and putting the refused text and its message back into that row's field.
 * SynonymsPanelWithToast adds a toast only after the panel has rendered without error.
 */
#include "web/views/synonyms.h"

#include <fmt/format.h>

#include "search/synonyms.h"

namespace tessary::web::views {
namespace {

// Joins with ", ", the same form the field's placeholder shows: {"a","b"} gives "a, b", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ", ";
    out += w;
  }
  return out;
}

// The live region beside a field.
void fieldMessage(Html& out, const std::string& id, std::string_view text) {
  // The span is written even when the text is empty, so the id named by the input's
  // aria-describedby always exists and a later message has a live region to appear in.
  out.Element("span", {{"id", id}, {"class", "field-message"}, {"aria-live", "polite"}}, text);
}

// A words field with its label and its message.
void wordsField(Html& out, const std::string& id, std::string_view label, std::string_view value,
                std::string_view message) {
  const std::string messageID = id + "-message";
  out.Open("label", {{"for", id}});
  out.Text(label);
  out.Close("label");
  out.Text(" ");
  // With a message the input is marked aria-invalid and has no placeholder; both branches post
  // under the one name "words", so each form sends its text under that key.
  if (message.empty()) {
    out.Void("input", {{"type", "text"},
                       {"id", id},
                       {"name", "words"},
                       {"value", value},
                       {"maxlength", "2000"},
                       {"placeholder", "sso, single sign-on"},
                       {"aria-describedby", messageID}});
  } else {
    out.Void("input", {{"type", "text"},
                       {"id", id},
                       {"name", "words"},
                       {"value", value},
                       {"maxlength", "2000"},
                       {"aria-invalid", "true"},
                       {"aria-describedby", messageID}});
  }
  out.Text(" ");
  fieldMessage(out, messageID, message);
}

}  // namespace

Result<void> SynonymsPanel(Html& out, const SynonymsView& view) {
  // Writes nothing when the writer already holds an error.
  if (auto err = out.Check()) return Fail(*err);
  AdminPanelStart(out, "synonyms-panel", "Synonyms",
                  "Words that mean the same to a search, separated by commas: a search for one "
                  "also finds pages with the others. A change counts from the next search on; the "
                  "index needs no new run. Every word a reader types still counts: a synonym only "
                  "adds other ways to match it. Words in quotes are matched as typed.");
  out.Open("form", {{"hx-post", "/admin/synonyms"},
                    {"hx-target", "#synonyms-panel"},
                    {"hx-swap", "outerHTML"},
                    {"hx-disabled-elt", "find button"},
                    {"class", "inline-form"}});
  // After a refused add, NewWords keeps what was typed and NewMessage says why; both empty give a
  // blank field.
  wordsField(out, "synonyms-new", "New group", view.NewWords, view.NewMessage);
  out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Add group");
  out.Close("form");
  out.Raw("\n");
  if (view.Groups.empty()) {
    out.Element("p", {{"class", "hint"}}, "There are no synonym groups yet.");
  } else {
    AdminTableStart(out, "Synonym groups", {"Words", "Changed"});
    for (const services::SynonymGroup& g : view.Groups) {
      // EditID defaults to 0, so no row is treated as refused unless the caller sets it to a
      // group's ID.
      const bool refused = g.ID == view.EditID;
      const std::string id = fmt::format("synonyms-{}", g.ID);
      out.Open("tr");
      out.Open("td");
      out.Open("form", {{"hx-post", fmt::format("/admin/synonyms/{}", g.ID)},
                        {"hx-target", "#synonyms-panel"},
                        {"hx-swap", "outerHTML"},
                        {"hx-disabled-elt", "find button"},
                        {"class", "inline-form"}});
      // A refused row shows what the reader typed rather than the stored words, so the correction
      // is not lost.
      wordsField(out, id, "Words", refused ? view.EditWords : joined(g.Words),
                 refused ? view.EditMessage : "");
      out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Save");
      out.Close("form");
      out.Close("td");
      out.Element("td", {{"class", "mono"}}, utc(g.UpdatedAt, true));
      out.Open("td", {{"class", "actions-cell"}});
      // The confirm prompt names the group by its stored words, not by any refused edit.
      out.Open("form", {{"hx-post", fmt::format("/admin/synonyms/{}/delete", g.ID)},
                        {"hx-target", "#synonyms-panel"},
                        {"hx-swap", "outerHTML"},
                        {"hx-confirm", fmt::format("Remove the group “{}”?", joined(g.Words))},
                        {"hx-disabled-elt", "find button"},
                        {"class", "inline-action"}});
      out.Element("button", {{"type", "submit"}, {"class", "btn destructive"}}, "Remove");
      out.Close("form");
      out.Close("td");
      out.Close("tr");
      out.Raw("\n");
    }
    AdminTableEnd(out);
  }
  // The abbreviations every search knows, so that nobody adds them again.
  out.Open("details", {{"class", "builtin-synonyms"}});
  out.Element("summary", {}, "Built-in abbreviations, always in effect");
  std::string builtIn;
  // Groups are separated by " · " and their words by ", ": {{"a","b"},{"c","d"}} gives "a, b · c,
  // d".
  for (const auto& group : search::Abbreviations()) {
    if (!builtIn.empty()) builtIn += " · ";
    builtIn += joined(group);
  }
  out.Element("p", {{"class", "hint"}}, builtIn);
  out.Close("details");
  out.Raw("\n");
  AdminPanelEnd(out);
  return {};
}

Result<void> SynonymsPanelWithToast(Html& out, const SynonymsView& view, std::string_view severity,
                                    std::string_view text) {
  // A failed panel is returned as is, and no toast follows it.
  if (auto done = SynonymsPanel(out, view); !done) return done;
  if (text.empty()) return {};
  return Toast(out, severity, text);
}

}  // namespace tessary::web::views
