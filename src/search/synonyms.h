// Synonyms: groups of words and phrases that mean the same to a search ("k8s, kubernetes"; "env
// var, environment variable"), as the query builder expands them.
//
// A word or run of words of the search that is a member of a group matches as typed or as any
// other member of its group: the typed words stay required, each alternative only widens what
// they match. Members are compared by their raw tokens (lower-cased words without punctuation).
// A one-word member matches as a word (stemmed, in the title, headings and body); a longer member
// matches as a phrase. Quoted phrases of a search are never expanded, and only a whole typed word
// counts: the word still being typed is completed as typed, not through synonyms.
//
// Immutable once built; share it as std::shared_ptr<const Synonyms> between threads.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessary::search {

class Synonyms {
 public:
  // The groups; members without a word the search can use, and members repeated, are left out.
  explicit Synonyms(const std::vector<std::vector<std::string>>& groups);

  bool empty() const { return alternatives_.empty(); }
  // The most raw tokens of any member.
  size_t MaxTokens() const { return maxTokens_; }
  // The other members of the groups of the member whose raw tokens, joined by single spaces, are
  // `tokens`; nullptr when it is none.
  const std::vector<std::string>* Alternatives(const std::string& tokens) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> alternatives_;
  size_t maxTokens_ = 0;
};

// The short forms readers type for words documentation spells out ("env vars", "db", "tz"), as
// synonym groups: added to the groups administrators keep. Words that are also names in code
// ("str", "int", "max", "init") are not among them: there the short form is the name itself.
const std::vector<std::vector<std::string>>& Abbreviations();

}  // namespace tessary::search
