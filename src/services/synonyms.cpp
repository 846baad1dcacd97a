/*
 * Keeps the administrators' synonym groups in the database and the search-side synonym set in
 * step. Each change checks its words with NormalizeSynonyms, writes the row, then calls reload,
 * which rereads every group, appends the built-in abbreviations and publishes a new immutable set
 * through current_. Changes hold changeMu_, so each write's reload finishes before the next change
 * begins. Words are stored as a JSON array; a row whose text is not such an array reads back with
 * no words instead of failing. The audit record is written last, and its result is ignored.
 */
#include "services/synonyms.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "services/errors.h"
#include "services/queries/insights.h"

namespace tessary::services {

namespace {

// White space trimmed and collapsed to single spaces, lower case.
std::string normalizeWord(std::string_view raw) {
  std::string valid = core::ToValidUTF8(raw);
  std::string out;
  bool space = false;
  size_t i = 0;
  std::string_view s = valid;
  while (i < s.size()) {
    auto [cp, n] = core::DecodeUTF8(s.substr(i));
    if (cp != core::kInvalidCodePoint && core::IsSpace(cp)) {
      // A space is only remembered once a word has begun, and it is written out only when more
      // text follows it, so leading and trailing white space vanish. For example, "  Kube \t Ctl "
      // becomes "Kube Ctl" here and "kube ctl" after folding.
      space = !out.empty();
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return core::FoldCase(out);
}

std::string wordsJSON(const std::vector<std::string>& words) {
  // Compact output with non-ASCII characters kept as they are; invalid UTF-8 is replaced instead
  // of throwing.
  return nlohmann::json(words).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A parse error, a non-array or a non-string element gives fewer words rather than an error, so a
// damaged row lists as an empty group.
std::vector<std::string> wordsFrom(const std::string& json) {
  try {
    auto j = nlohmann::json::parse(json);
    if (j.is_array()) {
      std::vector<std::string> out;
      for (const auto& w : j) {
        if (w.is_string()) out.push_back(w.get<std::string>());
      }
      return out;
    }
  } catch (const nlohmann::json::exception&) {
  }
  return {};
}

SynonymGroup groupFromRow(const queries::SynonymGroupRow& row) {
  return SynonymGroup{row.ID, wordsFrom(row.Words), core::ParseDBTime(row.CreatedAt),
                      core::ParseDBTime(row.UpdatedAt)};
}

}  // namespace

std::vector<std::string> SplitSynonyms(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs one past the end so that the last entry is emitted. Repeated or trailing
  // separators give empty entries, which NormalizeSynonyms drops: "k8s,,kubernetes\n" gives "k8s",
  // "", "kubernetes", "".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == '\n') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

Result<std::vector<std::string>> NormalizeSynonyms(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& raw : words) {
    std::string w = normalizeWord(raw);
    if (w.empty()) continue;
    // The limit counts code points, not bytes.
    if (core::CodePointCount(w) > kMaxSynonymChars) {
      // The message shows at most the first 24 bytes, with trailing UTF-8 continuation bytes
      // removed.
      std::string shown = w.substr(0, 24);
      while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) {
        shown.pop_back();
      }
      return Fail(WithDetail(ErrInvalidInput, fmt::format("“{}…” is longer than {} characters",
                                                          shown, kMaxSynonymChars)));
    }
    // Duplicates are compared after normalisation, so " K8S" and "k8s" count as the same word.
    if (std::find(out.begin(), out.end(), w) != out.end()) {
      return Fail(WithDetail(ErrInvalidInput, fmt::format("“{}” is there twice", w)));
    }
    out.push_back(std::move(w));
  }
  // Counted after empties are dropped, so {"k8s", "  "} fails here.
  if (out.size() < 2) {
    return Fail(WithDetail(ErrInvalidInput, "a group needs at least two words"));
  }
  return out;
}

Result<std::unique_ptr<SynonymService>> SynonymService::New(const core::Context& ctx, db::DB& db,
                                                            core::Env& env) {
  // The constructor is private, so the object is built with new instead of std::make_unique.
  std::unique_ptr<SynonymService> s(new SynonymService(db, env));
  // The abbreviations are published before the first read, so current_ already holds a set while
  // reload runs; if the read fails, New returns the error.
  s->current_.store(std::make_shared<const search::Synonyms>(search::Abbreviations()));
  auto groups = s->reload(ctx);
  if (!groups) return Fail(Wrap(groups.error(), "load synonym groups"));
  return s;
}

Result<std::vector<SynonymGroup>> SynonymService::reload(const core::Context& ctx) {
  queries::Insights q(db_.GetPool());
  auto rows = q.ListSynonymGroups(ctx);
  if (!rows) return Fail(rows.error());
  std::vector<SynonymGroup> groups;
  std::vector<std::vector<std::string>> words;
  for (const auto& row : *rows) {
    groups.push_back(groupFromRow(row));
    words.push_back(groups.back().Words);
  }
  // The built-in groups go only into the published set and not into the returned groups, so List
  // never shows them.
  const auto& builtIn = search::Abbreviations();
  words.insert(words.end(), builtIn.begin(), builtIn.end());
  // A failed read returned earlier, so the set in use is only replaced after a successful read.
  current_.store(std::make_shared<const search::Synonyms>(words));
  return groups;
}

void SynonymService::recordChange(const core::Context& ctx, const Actor& by,
                                  std::string_view change, const SynonymGroup& g) {
  (void)RecordAudit(
      ctx, db_, env_, by, kAuditSynonymsChange, fmt::format("synonym group {}", g.ID),
      {{"change", std::string(change)}, {"words", fmt::format("{}", fmt::join(g.Words, ", "))}});
}

Result<std::vector<SynonymGroup>> SynonymService::List(const core::Context& ctx) {
  std::lock_guard lock(changeMu_);
  auto groups = reload(ctx);
  if (!groups) return Fail(Wrap(groups.error(), "list synonym groups"));
  return groups;
}

Result<SynonymGroup> SynonymService::Create(const core::Context& ctx,
                                            const std::vector<std::string>& words,
                                            const Actor& by) {
  std::lock_guard lock(changeMu_);
  auto normal = NormalizeSynonyms(words);
  if (!normal) return Fail(normal.error());
  queries::Insights q(db_.GetPool());
  auto row = q.CreateSynonymGroup(ctx, wordsJSON(*normal), core::FormatDBTime(env_.Now()));
  if (!row) return Fail(Wrap(row.error(), "create synonym group"));
  SynonymGroup g = groupFromRow(*row);
  // The row is already stored, so a failed reload is only logged; the group is still returned but
  // is missing from Current() until a later reload succeeds.
  if (auto st = reload(ctx); !st) {
    core::log::Error("reloading synonyms", {{"error", st.error()}});
  }
  core::log::Info("synonym group created", {{"group_id", g.ID}, {"user_id", by.ID}});
  recordChange(ctx, by, "create", g);
  return g;
}

Result<SynonymGroup> SynonymService::Update(const core::Context& ctx, int64_t id,
                                            const std::vector<std::string>& words,
                                            const Actor& by) {
  std::lock_guard lock(changeMu_);
  auto normal = NormalizeSynonyms(words);
  if (!normal) return Fail(normal.error());
  queries::Insights q(db_.GetPool());
  const core::Time now = env_.Now();
  auto n = q.UpdateSynonymGroup(ctx, id, wordsJSON(*normal), core::FormatDBTime(now));
  if (!n) return Fail(Wrap(n.error(), "update synonym group"));
  // Zero affected rows means no group has this id.
  if (*n == 0) return Fail(ErrNotFound);
  // The group is taken from the reloaded rows so its times come from storage; a failure here
  // reports an error even though the update is stored.
  auto groups = reload(ctx);
  if (!groups) return Fail(Wrap(groups.error(), "update synonym group"));
  auto it = std::find_if(groups->begin(), groups->end(),
                         [id](const SynonymGroup& g) { return g.ID == id; });
  if (it == groups->end()) return Fail(ErrNotFound);
  core::log::Info("synonym group updated", {{"group_id", id}, {"user_id", by.ID}});
  recordChange(ctx, by, "update", *it);
  return *it;
}

Result<void> SynonymService::Delete(const core::Context& ctx, int64_t id, const Actor& by) {
  std::lock_guard lock(changeMu_);
  // Reading first keeps the deleted group's words for the audit record, and an unknown id fails
  // without any write.
  auto before = reload(ctx);
  if (!before) return Fail(Wrap(before.error(), "delete synonym group"));
  auto it = std::find_if(before->begin(), before->end(),
                         [id](const SynonymGroup& g) { return g.ID == id; });
  if (it == before->end()) return Fail(ErrNotFound);
  queries::Insights q(db_.GetPool());
  auto n = q.DeleteSynonymGroup(ctx, id);
  if (!n) return Fail(Wrap(n.error(), "delete synonym group"));
  // Zero deleted rows means the delete removed nothing, which is reported as ErrNotFound.
  if (*n == 0) return Fail(ErrNotFound);
  if (auto st = reload(ctx); !st) {
    core::log::Error("reloading synonyms", {{"error", st.error()}});
  }
  core::log::Info("synonym group deleted", {{"group_id", id}, {"user_id", by.ID}});
  recordChange(ctx, by, "delete", *it);
  return {};
}

}  // namespace tessary::services
