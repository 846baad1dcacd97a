/*
 * Turns synonym groups into a map from each member's joined raw tokens to the written text of the
 * other members of its groups, and supplies the built-in abbreviation groups. The constructor
 * drops unusable and repeated members within a group and skips groups left with fewer than two. It
 * also records the longest member in tokens, so callers know how many words to join before calling
 * Alternatives.
 */
#include "search/synonyms.h"

#include <algorithm>

#include "search/query_build.h"

namespace tessary::search {

namespace {

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) {
    // Tokens are separated by single spaces, which is the key format Alternatives expects.
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

}  // namespace

Synonyms::Synonyms(const std::vector<std::vector<std::string>>& groups) {
  for (const auto& group : groups) {
    // Each usable member once, as written, with its tokens.
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string& m : group) {
      std::vector<std::string> tokens = rawTokens(m);
      if (tokens.empty() || !searchable(m)) continue;
      std::string key = joined(tokens);
      // Repeats are found by their joined tokens, so two spellings with the same tokens count
      // once, and the first one written is kept.
      bool seen = std::any_of(members.begin(), members.end(),
                              [&](const auto& x) { return x.first == key; });
      if (seen) continue;
      // This is updated before the group-size check, so it also counts members of groups that are
      // skipped.
      maxTokens_ = std::max(maxTokens_, tokens.size());
      members.emplace_back(std::move(key), m);
    }
    if (members.size() < 2) continue;
    for (const auto& [key, _] : members) {
      // Entries accumulate across groups: a member of two groups gets the others of both, with no
      // text listed twice. In the three-member "tz" group, each member gets the other two.
      std::vector<std::string>& alts = alternatives_[key];
      for (const auto& [other, text] : members) {
        if (other == key) continue;
        if (std::find(alts.begin(), alts.end(), text) == alts.end()) alts.push_back(text);
      }
    }
  }
}

const std::vector<std::vector<std::string>>& Abbreviations() {
  // This is a function-local static, built once on the first call and shared afterwards.
  static const std::vector<std::vector<std::string>> kGroups = {
      {"admin", "administrator"},
      {"app", "application"},
      {"apps", "applications"},
      {"arg", "argument"},
      {"args", "arguments"},
      {"auth", "authentication"},
      {"cert", "certificate"},
      {"certs", "certificates"},
      {"cli", "command line"},
      {"config", "configuration"},
      {"configs", "configurations"},
      {"conn", "connection"},
      {"conns", "connections"},
      {"db", "database"},
      {"dbs", "databases"},
      {"dep", "dependency"},
      {"deps", "dependencies"},
      {"dest", "destination"},
      {"dev", "development"},
      {"dir", "directory"},
      {"dirs", "directories"},
      {"docs", "documentation"},
      {"env", "environment"},
      {"envs", "environments"},
      {"i18n", "internationalization"},
      {"info", "information"},
      {"k8s", "kubernetes"},
      {"l10n", "localization"},
      {"mem", "memory"},
      {"msg", "message"},
      {"msgs", "messages"},
      {"param", "parameter"},
      {"params", "parameters"},
      {"perf", "performance"},
      {"perms", "permissions"},
      {"pkg", "package"},
      {"pkgs", "packages"},
      {"prod", "production"},
      {"regex", "regular expression"},
      {"repo", "repository"},
      {"repos", "repositories"},
      {"src", "source"},
      {"tz", "time zone", "timezone"},
      {"var", "variable"},
      {"vars", "variables"},
  };
  return kGroups;
}

const std::vector<std::string>* Synonyms::Alternatives(const std::string& tokens) const {
  auto it = alternatives_.find(tokens);
  // The pointer refers into the map and lives as long as this Synonyms.
  return it == alternatives_.end() ? nullptr : &it->second;
}

}  // namespace tessary::search
