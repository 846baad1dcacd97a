/*
 * Runs the documents table statements, one row per document key. They upsert the indexed state of
 * a page, read back the stored state of every row, delete one or all rows, and count rows overall
 * or per product and version. Each method goes through withStmt, binding in placeholder order and
 * reading columns by index.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// On a repeated key only book, title, size, mtime_ns, content_hash and indexed_at are rewritten;
// product, version and slug keep the values from the first insert.
constexpr std::string_view kUpsertDocument =
    "INSERT INTO documents (key, product, version, slug, book, title, size, mtime_ns, "
    "content_hash, indexed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (key) DO UPDATE SET book = excluded.book, title = excluded.title, "
    "size = excluded.size, mtime_ns = excluded.mtime_ns, content_hash = excluded.content_hash, "
    "indexed_at = excluded.indexed_at";
// There is no WHERE and no ORDER BY, so every row comes back in whatever order SQLite yields.
constexpr std::string_view kListDocumentStates =
    "SELECT key, book, size, mtime_ns, content_hash FROM documents";
constexpr std::string_view kDeleteDocument = "DELETE FROM documents WHERE key = ?";
constexpr std::string_view kDeleteAllDocuments = "DELETE FROM documents";
constexpr std::string_view kCountDocuments = "SELECT COUNT(*) FROM documents";
constexpr std::string_view kCountDocumentsByVersion =
    "SELECT product, version, COUNT(*) AS documents FROM documents "
    "GROUP BY product, version ORDER BY product, version";

}  // namespace

Result<void> Queries::UpsertDocument(const Context& ctx, const UpsertDocumentParams& p) {
  return withStmt(*q_, ctx, kUpsertDocument, [&](db::Stmt& s) {
    // The ten values follow the column list of kUpsertDocument exactly.
    s.BindAll(p.Key, p.Product, p.Version, p.Slug, p.Book, p.Title, p.Size, p.MtimeNs,
              p.ContentHash, p.IndexedAt);
    return s.Exec();
  });
}

Result<std::vector<DocumentState>> Queries::ListDocumentStates(const Context& ctx) {
  return withStmt(*q_, ctx, kListDocumentStates, [&](db::Stmt& s) {
    return s.Many([](const db::Stmt& r) {
      // The fields are key, book, size, mtime_ns and content_hash, in that order.
      return DocumentState{r.Text(0), r.Text(1), r.Int(2), r.Int(3), r.Text(4)};
    });
  });
}

Result<void> Queries::DeleteDocument(const Context& ctx, std::string_view key) {
  return withStmt(*q_, ctx, kDeleteDocument, [&](db::Stmt& s) {
    s.BindAll(key);
    return s.Exec();
  });
}

Result<void> Queries::DeleteAllDocuments(const Context& ctx) {
  // Removes every row with no filter and reports no count.
  return withStmt(*q_, ctx, kDeleteAllDocuments, [&](db::Stmt& s) { return s.Exec(); });
}

Result<int64_t> Queries::CountDocuments(const Context& ctx) {
  return withStmt(*q_, ctx, kCountDocuments,
                  [&](db::Stmt& s) { return s.One([](const db::Stmt& r) { return r.Int(0); }); });
}

Result<std::vector<VersionDocumentCount>> Queries::CountDocumentsByVersion(const Context& ctx) {
  return withStmt(*q_, ctx, kCountDocumentsByVersion, [&](db::Stmt& s) {
    return s.Many([](const db::Stmt& r) {
      // Returns one entry per product and version pair, sorted by product, then version.
      return VersionDocumentCount{r.Text(0), r.Text(1), r.Int(2)};
    });
  });
}

}  // namespace tessary::services::queries
