// SynonymService: the groups of words that mean the same to a search, kept by administrators in
// "synonym_groups" and applied when a search's query is built (search/synonyms.h): a change is
// in effect for the next search, with no index run.
//
//   auto synonyms = SynonymService::New(ctx, db);           // loads the groups
//   query.WithSynonyms = (*synonyms)->Current();            // every search
//   (*synonyms)->Create(ctx, {"k8s", "kubernetes"}, admin);  // in effect at once
//
// Words are normalised (surrounding white space dropped, inner white space as single spaces,
// lower case); a group needs at least two different words, each at most 64 characters. Safe for
// concurrent use; the current set is replaced as a whole after every change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/shared_slot.h"
#include "core/timefmt.h"
#include "search/synonyms.h"
#include "services/audit.h"
#include "services/db/db.h"

namespace tessary::services {

// The longest word or phrase of a group, in characters.
inline constexpr size_t kMaxSynonymChars = 64;

struct SynonymGroup {
  int64_t ID = 0;
  std::vector<std::string> Words;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
};

// The words of a group as typed, normalised; ErrInvalidInput with the reason ("“k8s” is there
// twice", "a group needs at least two words", "“…” is longer than 64 characters") otherwise.
// Empty entries are dropped.
Result<std::vector<std::string>> NormalizeSynonyms(const std::vector<std::string>& words);
// The entries of a text of words separated by commas or line ends ("k8s, kubernetes").
std::vector<std::string> SplitSynonyms(std::string_view text);

class SynonymService {
 public:
  // Loads the groups. Errors: "load synonym groups: ...".
  static Result<std::unique_ptr<SynonymService>> New(const core::Context& ctx, db::DB& db,
                                                     core::Env& env = core::SystemEnv());

  // The groups as the query builder uses them; never null.
  std::shared_ptr<const search::Synonyms> Current() const { return current_.load(); }

  // Every group, oldest first. Errors: "list synonym groups: ...".
  Result<std::vector<SynonymGroup>> List(const core::Context& ctx);
  // Errors: the validation errors of NormalizeSynonyms, "create synonym group: ...".
  Result<SynonymGroup> Create(const core::Context& ctx, const std::vector<std::string>& words,
                              const Actor& by);
  // Errors: validation, ErrNotFound, "update synonym group: ...".
  Result<SynonymGroup> Update(const core::Context& ctx, int64_t id,
                              const std::vector<std::string>& words, const Actor& by);
  // Errors: ErrNotFound, "delete synonym group: ...".
  Result<void> Delete(const core::Context& ctx, int64_t id, const Actor& by);

 private:
  SynonymService(db::DB& db, core::Env& env) : db_(db), env_(env) {}
  // Records a stored change in the audit log ("synonyms.change"): the group's words after it
  // (before it for "delete").
  void recordChange(const core::Context& ctx, const Actor& by, std::string_view change,
                    const SynonymGroup& g);
  // Reads the groups and replaces the current set; a failure keeps the set in use.
  Result<std::vector<SynonymGroup>> reload(const core::Context& ctx);

  db::DB& db_;
  core::Env& env_;
  core::SharedSlot<const search::Synonyms> current_;
  // One change (its write and the reload after it) at a time, so that the set published last
  // holds every change.
  std::mutex changeMu_;
};

}  // namespace tessary::services
