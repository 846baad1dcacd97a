// The full-text search index: one search document per page of the documentation library, kept on
// disk in one directory (Xapian), with the analysers of analysis.h.
//
// Fields: Title, Headings and Body are analysed with "docs_en", keep positions (phrases) and
// their text (fragments); TitleRaw, HeadingsRaw and BodyRaw hold the same texts under "docs_raw"
// (loose and prefix matching, the vocabulary); Product, Version, PV ("product/version"), Book and
// Slug are keywords, Product and PV also counted as facets. The document id is the page key.
//
// Thread safety: every operation of Index may be called from any number of threads at once.
// Searches, Count, batch application, the matcher and the vocabulary rebuild share the index;
// Close, Reset and a Recover that reopens wait for them and run alone. Every search sees every
// batch applied before it started. A Batch belongs to the one thread that fills it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/shared_slot.h"
#include "search/query.h"

namespace tessary::search {

// Answered by every operation that needs the open index when there is none (after Close or a
// failed Reset).
inline constexpr core::Sentinel ErrIndexUnavailable{"search index is not available"};

// The search document handed in by the indexer.
struct Doc {
  std::string Key;  // "product/version/slug", the document id
  std::string Product;
  std::string Version;
  std::string Book;  // the id of the book listing the page, or empty
  std::string Slug;
  std::string Title;
  // One heading per line. A phrase matches within one heading.
  std::string Headings;
  // The page text as docs::Document::Extract gives it: a phrase matches within one block, and
  // the block-end marks are kept as the line ends and spaces they stand for.
  std::string Body;
};

class Index;
class Matcher;
class Vocabulary;
struct Engine;
struct PendingOps;

struct Prepared;

// A search document analysed ahead of its batch by Prepare: the analysis (word breaking,
// stemming, the terms of every field) may run on any thread, and a Batch only takes the result.
class PreparedDoc {
 public:
  PreparedDoc(PreparedDoc&&) noexcept;
  PreparedDoc& operator=(PreparedDoc&&) noexcept;
  ~PreparedDoc();

 private:
  friend class Batch;
  friend core::Result<PreparedDoc> Prepare(const Doc& doc);
  PreparedDoc(std::string id, std::unique_ptr<Prepared> doc);
  std::string id_;
  std::unique_ptr<Prepared> doc_;
};

// Analyses `doc` for Batch::Add. Safe on any number of threads at once; needs no index. An
// error for an empty key.
core::Result<PreparedDoc> Prepare(const Doc& doc);

// Pending index and delete operations, at most one per document id (a later one replaces an
// earlier one). Made by Index::NewBatch; reusable after Apply.
class Batch {
 public:
  Batch(Batch&&) noexcept;
  Batch& operator=(Batch&&) noexcept;
  ~Batch();

  // Adds (or replaces) the document under its key. ErrIndexUnavailable for a batch made while
  // the index was closed; an error for an empty key.
  core::Result<void> Index(const Doc& doc);
  // Adds (or replaces) a document prepared beforehand; the same as Index for its Doc.
  core::Result<void> Add(PreparedDoc doc);
  // Schedules the deletion of `key`; nothing for an empty key or a batch without index.
  void Delete(std::string_view key);
  // The number of pending operations.
  size_t Size() const;
  // Applies every pending operation in one atomic step and empties the batch. Failure: "apply
  // index batch: ..." and the batch keeps its operations. ErrIndexUnavailable without open index.
  core::Result<void> Apply();

 private:
  friend class search::Index;
  Batch(search::Index* idx, std::unique_ptr<PendingOps> ops);
  search::Index* idx_;
  std::unique_ptr<PendingOps> ops_;
};

class Index {
 public:
  // Opens the index in `dir`, or creates it there (with missing parent directories) when the
  // directory does not exist. An index without the current schema marker is deleted and
  // recreated empty; one whose files cannot be read is moved aside to "<dir>.corrupt-<time>"
  // (logged as a warning) and recreated empty. Errors: "open search index: ..." (for example a
  // directory that exists but holds no index), "close outdated search index: ...", "remove outdated
  // search index: ...", "create search index: ...", "record search index version: ...".
  static core::Result<std::unique_ptr<Index>> Open(std::string dir);

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  const std::string& Dir() const { return dir_; }

  // Closes the index; nothing when already closed. Later operations answer ErrIndexUnavailable.
  core::Result<void> Close();
  // Deletes the whole index, drops the vocabulary and creates an empty index in the same
  // directory. Errors: "close search index: ...", "remove search index: ...", or those of Open;
  // after an error the index stays closed.
  core::Result<void> Reset();
  // Brings the index back for an index run. An index that is open and sound is left alone;
  // one closed by a failed Reset, whose last write failed, or whose directory was removed,
  // replaced or damaged is reopened, or created anew (an unreadable one is moved aside to
  // "<dir>.corrupt-<time>"). Answers true when the index is new and empty, so that every page
  // must be indexed again. Errors: ErrIndexUnavailable after Close, or those of Open (the index
  // then stays closed until the next call).
  core::Result<bool> Recover();
  // The number of documents, or ErrIndexUnavailable.
  core::Result<uint64_t> Count();
  Batch NewBatch();

  // One page of hits with facets over all matches; for a weak exact result (fewer than 20
  // matches) loose matching and a spelling suggestion. When no page has every word, even loosely,
  // the pages with the most of the words (Result::Partial). Errors: ErrIndexUnavailable,
  // "search: ...".
  core::Result<search::Result> Search(const Query& q);

  // The word tests for marking a search's words in a page (matcher.h). A closed index gives a
  // matcher that matches nothing.
  search::Matcher Matcher(std::string_view text);

  // Rewrites the index files without the room that batch after batch of writes leaves unused
  // (an index written in many batches takes about twice the space it needs), once the documents
  // written since the index was created or last compacted are at least a quarter of those it
  // holds; answers whether it did. The documents, their ids and every search result stay as they
  // were. Searches go on meanwhile and wait only for the switch to the new files; a batch applied
  // meanwhile leaves the index as it is (false). A failure keeps the index as it was: "compact
  // search index: ...". ErrIndexUnavailable without open index.
  core::Result<bool> Compact();

  // Rebuilds the vocabulary of spelling suggestions from the raw fields and publishes it.
  // Errors: ErrIndexUnavailable, "read <field> words: ...". A failure keeps the previous one.
  core::Result<void> RebuildVocabulary();

  // The current vocabulary, or null before the first rebuild and after Reset.
  std::shared_ptr<const Vocabulary> vocabulary() const { return vocab_.load(); }

 private:
  friend class Batch;
  friend class search::Matcher;
  explicit Index(std::string dir);

  std::string dir_;
  mutable std::shared_mutex mu_;
  std::unique_ptr<Engine> idx_;  // null after Close or a failed Reset
  bool closed_ = false;          // Close was called: nothing reopens the index
  core::SharedSlot<const Vocabulary> vocab_;
};

}  // namespace tessary::search
