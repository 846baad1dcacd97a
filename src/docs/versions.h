// Versions as readers move between them: the order of version names, the status file of a
// version, and where a page of one version is found in another (the same page, else its nearest
// existing parent, else the start of the version) so that no link to another version ever leads
// to a missing page.
//
// The status file is "version.json" directly in a version directory, a JSON object:
//
//   {"status": "pre-release", "label": "Beta 2"}
//   {"status": "end-of-life"}
//
// "status" is required ("pre-release", "end-of-life" or "release"); "label" is optional text
// shown beside the version's name. Other members are errors, so that a misspelt one is noticed.
//
// Pure functions over a Catalog; safe on any number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "docs/catalog.h"

namespace tessary::docs {

inline constexpr std::string_view kVersionStatusFile = "version.json";

// The address segment that stands for a product's newest release.
inline constexpr std::string_view kLatest = "latest";

struct VersionInfo {
  VersionStatus Status = VersionStatus::kNone;
  std::string Label;
};

// Decodes a status file. Errors: the JSON library's message for malformed JSON, "want a JSON
// object", "status: want one of pre-release, end-of-life, release", "label: want a string",
// "unknown member <name>".
Result<VersionInfo> ParseVersionStatus(std::string_view data);

// The version order: below 0 when `a` is older than `b`, 0 when equal, above 0 when newer. Runs
// of digits compare as numbers ("1.10" is newer than "1.9"), other characters byte-wise; a name
// that continues an equal name with "-", "~" or a letter is a pre-release of it ("2.0-beta" and
// "2.0rc1" are older than "2.0"), one that continues it otherwise is newer ("2.0.1"). A version
// named "latest" is newer than all others.
int CompareVersions(std::string_view a, std::string_view b);

// Whether `slug` is a page of `version` of the product at hand.
using PageExists = std::function<bool(std::string_view version, std::string_view slug)>;

// How a page was found in another version.
enum class Found {
  kSame,    // the same slug
  kParent,  // the nearest existing parent: the longest slug prefix that is a page (or whose
            // "index" page is)
  kStart,   // none: the first page of the version's first book that is a page
};

struct PageLink {
  std::string Version;
  std::string Slug;
  Found How = Found::kSame;
};

// Where `slug` leads in `version`: the page, its nearest parent, or the version's start; nullopt
// when the version has none of them.
std::optional<PageLink> Nearest(const Version& version, std::string_view slug,
                                const PageExists& exists);

// Where "/read/{product}/latest/{slug}" leads: the newest release that has the page (releases
// newest first; pre-releases only when the product has nothing else), else the nearest page in
// the newest release (Catalog::Newest). nullopt for an unknown product or when nothing is found.
std::optional<PageLink> Latest(const Catalog& catalog, std::string_view product,
                               std::string_view slug, const PageExists& exists);

// One entry of the version switcher.
struct SwitchEntry {
  const docs::Version* Version = nullptr;
  std::optional<PageLink> Link;  // nullopt: the version has no page to go to
  bool Current = false;          // the version being read
  bool Newest = false;           // Catalog::Newest
};

// Every version of the product, newest first, each with where the page leads in it.
std::vector<SwitchEntry> Switcher(const Catalog& catalog, std::string_view product,
                                  std::string_view current, std::string_view slug,
                                  const PageExists& exists);

// The product's newest release (as Catalog::Newest), or nullptr when it has no versions.
const Version* NewestOf(const Product& product);
// The version just before `version` in the version order, or nullptr for the oldest.
const Version* PreviousOf(const Product& product, std::string_view version);

// The website's addresses of versions: the stable address of a page's newest release
// ("/read/<product>/latest/<slug>"), the comparison of a page
// ("/diff/<product>/<from>/<to>/<slug>") and the changes between two versions
// ("/changes/<product>/<from>/<to>"), segments escaped as ReadPath escapes them.
std::string LatestPath(std::string_view product, std::string_view slug);
std::string DiffPath(std::string_view product, std::string_view from, std::string_view to,
                     std::string_view slug);
std::string ChangesPath(std::string_view product, std::string_view from, std::string_view to);

// The ranks of the product's versions for choosing one of several, by version name: releases
// above pre-releases, newer above older; higher is preferred, all above 0.
std::vector<std::pair<std::string, int64_t>> VersionRanks(const Catalog& catalog,
                                                          std::string_view product);

}  // namespace tessary::docs
