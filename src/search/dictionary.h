// The raw fields' term dictionaries, kept in memory for loose and prefix expansion: every term
// of TitleRaw, HeadingsRaw and BodyRaw with its document frequency, reloaded once per index
// revision.
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::search {

// Loose and prefix matching use every dictionary term a word expands to, up to this many per
// field (the closest, then the most frequent ones): a bound against a pathological dictionary,
// never reached by a vocabulary of up to 100,000 distinct words.
inline constexpr size_t kMaxExpansion = 100000;

// The terms of one field, without the field prefix.
struct FieldTerms {
  std::vector<std::string> sorted;
  std::vector<Xapian::doccount> freq;
  // (first code point, length in code points) -> indexes into sorted
  std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;
};

struct TermCache {
  uint64_t generation = 0;
  FieldTerms title, headings, body;
};

// Reads the terms of the field with this prefix.
void loadField(Xapian::Database& db, std::string_view prefix, FieldTerms& f);

// Dictionary terms within `d` edits of `token` with the same first character: closest first,
// then most frequent.
std::vector<std::string> fuzzyTerms(const FieldTerms& f, std::string_view token, int d);

// The `most` most frequent dictionary terms starting with `prefix`, most frequent first.
std::vector<std::string> prefixTerms(const FieldTerms& f, std::string_view prefix, size_t most);

// The dictionaries of the latest revision, shared by every search that reads it.
class TermCacheSlot {
 public:
  // The dictionaries of revision `generation`, read from `db` (a reader of that revision) unless
  // they are held already.
  std::shared_ptr<const TermCache> get(Xapian::Database& db, uint64_t generation);
  // Holds `c` (read beforehand, for example while the vocabulary is rebuilt after an index run)
  // unless the dictionaries of a later revision are held already.
  void put(std::shared_ptr<const TermCache> c);

 private:
  std::mutex mu_;
  std::shared_ptr<const TermCache> cache_;
};

}  // namespace tessary::search
