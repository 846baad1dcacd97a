/*
 * Handles docs versions: parses a version's status JSON, orders version names, picks the newest or
 * previous version, finds the closest existing page in a version, and builds the latest, diff and
 * changes routes. CompareVersions is the ordering used by NewestOf and PreviousOf. Latest,
 * Switcher and VersionRanks walk the versions in Catalog::NewestFirst order. Page lookups go
 * through the caller's PageExists callback, called with a version name and a slug.
 */
#include "docs/versions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "core/unicode.h"
#include "docs/render.h"

namespace tessary::docs {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Sets end just past the digits starting at from. Leading zeros are stripped but one digit is
// always kept, so "007" gives "7" and "000" gives "0". Comparing length first and then characters
// then orders numbers of any size without overflow.
std::string_view digitRun(std::string_view s, size_t from, size_t& end) {
  end = from;
  while (end < s.size() && digit(s[end])) ++end;
  std::string_view run = s.substr(from, end - from);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

Result<VersionInfo> ParseVersionStatus(std::string_view data) {
  nlohmann::json doc;
  try {
    // Invalid UTF-8 is repaired first, so a parse error is only about JSON syntax.
    std::string valid = core::ToValidUTF8(data);
    doc = nlohmann::json::parse(valid.begin(), valid.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::New(e.what()));
  }
  if (!doc.is_object()) return Fail(Error::New("want a JSON object"));
  VersionInfo info;
  // Records whether "status" appeared; a missing status fails with the same message as a bad one.
  // "label" is optional, and any other member is rejected.
  bool status = false;
  for (const auto& item : doc.items()) {
    const std::string& name = item.key();
    const nlohmann::json& value = item.value();
    if (name == "status") {
      const std::string s = value.is_string() ? value.get<std::string>() : "";
      if (s == "pre-release") {
        info.Status = VersionStatus::kPreRelease;
      } else if (s == "end-of-life") {
        info.Status = VersionStatus::kEndOfLife;
      } else if (s == "release") {
        info.Status = VersionStatus::kNone;
      } else {
        return Fail(Error::New("status: want one of pre-release, end-of-life, release"));
      }
      status = true;
    } else if (name == "label") {
      if (!value.is_string()) return Fail(Error::New("label: want a string"));
      info.Label = std::string(core::TrimSpace(value.get<std::string>()));
    } else {
      return Fail(core::Errorf("unknown member {}", core::Quote(name)));
    }
  }
  if (!status) return Fail(Error::New("status: want one of pre-release, end-of-life, release"));
  return info;
}

// Returns -1, 0 or 1. Digit runs compare by value: "1.10" against "1.9" compares "10" with "9",
// and the longer run wins, giving 1. Other bytes compare as unsigned chars.
int CompareVersions(std::string_view a, std::string_view b) {
  // A version named "latest" is newer than any other.
  if (a == kLatest || b == kLatest) return a == b ? 0 : (a == kLatest ? 1 : -1);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = 0, ej = 0;
      std::string_view ra = digitRun(a, i, ei), rb = digitRun(b, j, ej);
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) {
      // A number against anything else: the number is the later release ("2.1" after "2.x").
      if (digit(a[i]) != digit(b[j])) return digit(a[i]) ? 1 : -1;
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    }
    ++i;
    ++j;
  }
  // Both names are used up, so every run was numerically equal. Comparing the raw strings still
  // gives a total order: "01" sorts before "1".
  if (i == a.size() && j == b.size()) {
    const int c = a.compare(b);  // equal numbers written differently ("01", "1")
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
  }
  // One name continues after the shared part. A following "-", "~" or letter marks a pre-release,
  // so "1.0" is newer than "1.0-rc1". Anything else makes the longer name newer, so "1.0.1" is
  // newer than "1.0".
  const bool aLonger = i < a.size();
  const char next = aLonger ? a[i] : b[j];
  const bool preRelease = next == '-' || next == '~' || letter(next);
  const int longer = preRelease ? -1 : 1;  // how the longer name compares
  return aLonger ? longer : -longer;
}

// For "a/b/c" the lookup tries "a/b/c", then "a/b", "a/b/index", "a" and "a/index". After that it
// tries each book's first slug in order, and returns nullopt if none exists. An empty slug skips
// the first check.
std::optional<PageLink> Nearest(const Version& version, std::string_view slug,
                                const PageExists& exists) {
  if (!slug.empty() && exists(version.Name, slug)) {
    return PageLink{version.Name, std::string(slug), Found::kSame};
  }
  std::string_view prefix = slug;
  for (size_t cut; (cut = prefix.rfind('/')) != std::string_view::npos;) {
    prefix = prefix.substr(0, cut);
    // A slug starting with "/" leads to an empty prefix, and the loop stops rather than test ""
    // and "/index".
    if (prefix.empty()) break;
    if (exists(version.Name, prefix)) {
      return PageLink{version.Name, std::string(prefix), Found::kParent};
    }
    const std::string index = std::string(prefix) + "/index";
    if (exists(version.Name, index)) return PageLink{version.Name, index, Found::kParent};
  }
  for (const Book& b : version.Books) {
    const std::string first = b.FirstSlug();
    if (!first.empty() && exists(version.Name, first)) {
      return PageLink{version.Name, first, Found::kStart};
    }
  }
  return std::nullopt;
}

std::optional<PageLink> Latest(const Catalog& catalog, std::string_view product,
                               std::string_view slug, const PageExists& exists) {
  const Version* newest = catalog.Newest(product);
  if (newest == nullptr) return std::nullopt;
  // When the newest version is a release, pre-releases are skipped, so a page found only in a
  // pre-release is never returned. When the newest is a pre-release, every version is searched. If
  // the slug exists in none of them, the result is Nearest in the newest version.
  const bool releasesOnly = newest->Status != VersionStatus::kPreRelease;
  for (const Version* v : catalog.NewestFirst(product)) {
    if (releasesOnly && v->Status == VersionStatus::kPreRelease) continue;
    if (!slug.empty() && exists(v->Name, slug)) {
      return PageLink{v->Name, std::string(slug), Found::kSame};
    }
  }
  return Nearest(*newest, slug, exists);
}

std::vector<SwitchEntry> Switcher(const Catalog& catalog, std::string_view product,
                                  std::string_view current, std::string_view slug,
                                  const PageExists& exists) {
  // Gives one entry per version, newest first. The current version links to the same slug without
  // calling exists; the others use Nearest and may have no link.
  std::vector<SwitchEntry> out;
  const Version* newest = catalog.Newest(product);
  for (const Version* v : catalog.NewestFirst(product)) {
    SwitchEntry e;
    e.Version = v;
    e.Current = v->Name == current;
    e.Newest = v == newest;
    e.Link = e.Current ? std::optional<PageLink>(PageLink{v->Name, std::string(slug), Found::kSame})
                       : Nearest(*v, slug, exists);
    out.push_back(std::move(e));
  }
  return out;
}

const Version* NewestOf(const Product& product) {
  // Releases and pre-releases keep separate maxima, chosen through a reference to the matching
  // pointer. A pre-release is returned only when there are no releases, and nullptr when the
  // product has no versions. Because the test is strictly greater, the first of several equal
  // names is kept.
  const Version* newest = nullptr;
  const Version* newestPre = nullptr;
  for (const Version& v : product.Versions) {
    const Version*& slot = v.Status == VersionStatus::kPreRelease ? newestPre : newest;
    if (slot == nullptr || CompareVersions(v.Name, slot->Name) > 0) slot = &v;
  }
  return newest != nullptr ? newest : newestPre;
}

const Version* PreviousOf(const Product& product, std::string_view version) {
  // Picks the greatest version strictly older than version, which need not be in the list; nullptr
  // if there is none.
  const Version* best = nullptr;
  for (const Version& v : product.Versions) {
    if (CompareVersions(v.Name, version) >= 0) continue;
    if (best == nullptr || CompareVersions(v.Name, best->Name) > 0) best = &v;
  }
  return best;
}

std::string LatestPath(std::string_view product, std::string_view slug) {
  // kLatest is the version name that CompareVersions ranks above every other.
  return ReadPath(product, kLatest, slug);
}

std::string DiffPath(std::string_view product, std::string_view from, std::string_view to,
                     std::string_view slug) {
  // Each part is escaped separately; escapePath keeps "/", so the slug's own separators stay.
  return "/diff/" + escapePath(product) + "/" + escapePath(from) + "/" + escapePath(to) + "/" +
         escapePath(slug);
}

std::string ChangesPath(std::string_view product, std::string_view from, std::string_view to) {
  return "/changes/" + escapePath(product) + "/" + escapePath(from) + "/" + escapePath(to);
}

std::vector<std::pair<std::string, int64_t>> VersionRanks(const Catalog& catalog,
                                                          std::string_view product) {
  // With n versions listed newest first, a release at index i gets rank n + (n - i) and a
  // pre-release gets n - i. For n = 3 and the order release, pre-release, release, the ranks are
  // 6, 2 and 4. Every release therefore outranks every pre-release, and within each group newer
  // versions rank higher.
  const std::vector<const Version*> all = catalog.NewestFirst(product);
  const auto n = static_cast<int64_t>(all.size());
  std::vector<std::pair<std::string, int64_t>> out;
  for (int64_t i = 0; i < n; ++i) {
    const Version* v = all[static_cast<size_t>(i)];
    // Releases take the upper half of the ranks, pre-releases the lower.
    out.emplace_back(v->Name, (v->Status == VersionStatus::kPreRelease ? 0 : n) + (n - i));
  }
  return out;
}

}  // namespace tessary::docs
