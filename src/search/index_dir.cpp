/*
 * Helpers for the on-disk index directory: identify gives a directory's device and inode, or an
 * empty id when it is missing or not a directory; unreadable judges from a Xapian error whether
 * the index files are damaged rather than absent; probe reads a little of each table so that
 * damage surfaces as an error; moveAside renames a damaged directory to a free "<dir>.corrupt-<UTC
 * stamp>" name.
 */
#include "search/index_dir.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "search/schema.h"

namespace tessary::search {

namespace fs = std::filesystem;

DirId identify(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, true};
}

bool holdsIndex(const std::string& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / "iamglass", ec);
}

bool unreadable(const Xapian::Error& e, const std::string& dir, bool known) {
  std::string_view type = e.get_type();
  // Corrupt or wrong-version files always count as damage; error types other than opening and
  // not-found never do.
  if (type == "DatabaseCorruptError" || type == "DatabaseVersionError") return true;
  if (type != "DatabaseOpeningError" && type != "DatabaseNotFoundError") return false;
  std::error_code ec;
  if (known && fs::is_directory(dir, ec)) return true;
  // Otherwise only an error with no system error string, while the glass version file is present,
  // counts as damage.
  return e.get_error_string() == nullptr && holdsIndex(dir);
}

void probe(const std::string& dir) {
  Xapian::Database db(dir);
  (void)db.get_doccount();
  (void)db.get_metadata(kSchemaKey);
  // Reading the first term, its first posting and that document's data reaches the term, posting
  // and document tables.
  Xapian::TermIterator t = db.allterms_begin();
  if (t != db.allterms_end()) {
    std::string term = *t;
    Xapian::PostingIterator p = db.postlist_begin(term);
    if (p != db.postlist_end(term)) (void)db.get_document(*p).get_data();
  }
}

core::Result<std::string> moveAside(const std::string& dir) {
  std::string from = dir;
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  // The stamp is UTC: fmt writes a time point in the local zone, a broken-down time as it is.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::string base = fmt::format("{}.corrupt-{:%Y%m%dT%H%M%SZ}", from, utc);
  std::string to = base;
  std::error_code ec;
  // While the name is taken, it tries base-2, base-3 and so on.
  for (int n = 2; fs::exists(to, ec); ++n) to = fmt::format("{}-{}", base, n);
  fs::rename(from, to, ec);
  if (ec) {
    return Fail(core::Wrap(core::Error::New(ec.message()), "move unreadable search index aside"));
  }
  return to;
}

}  // namespace tessary::search
