// Versions on the website: the version switcher and the "Compare with …" menu of the read page,
// the banner of an older, end-of-life or pre-release version, the comparison of a page between
// two versions, and the changes between two versions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "docs/catalog.h"
#include "docs/versions.h"
#include "services/versions.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// One version in the switcher.
struct VersionChoice {
  std::string Name;
  std::string Label;  // the status file's label
  docs::VersionStatus Status = docs::VersionStatus::kNone;
  bool Current = false;
  bool Newest = false;
  std::string URL;  // where the page leads in this version; "" when nowhere
  docs::Found How = docs::Found::kSame;
  std::string CompareURL;  // the page's comparison with this version; "" for the current one
};

// The banner over a page of a version that is not the newest release.
struct VersionNotice {
  enum class Kind { kOlder, kEndOfLife, kPreRelease };
  Kind What = Kind::kOlder;
  std::string Product;
  std::string Version;
  std::string Label;
  std::string Newest;  // the newest release's name; "" when this is the newest
  std::string Target;  // the version the link goes to; "" when there is nowhere to go
  std::string URL;     // the page (or its nearest page) there
  docs::Found How = docs::Found::kSame;
};

// "2.0", or "3.0 (Beta 2)" with a label.
std::string VersionName(std::string_view name, std::string_view label);

// The switcher and the comparison menu (nothing for a product of one version).
Result<void> VersionMenus(Html& out, const std::vector<VersionChoice>& choices);

// The banner.
Result<void> VersionBanner(Html& out, const VersionNotice& notice);

// The comparison page's content.
Result<void> DiffPage(Html& out, const services::PageComparison& cmp);

// The changes page's content.
Result<void> ChangesPage(Html& out, const services::VersionChanges& changes);

}  // namespace tessary::web::views
