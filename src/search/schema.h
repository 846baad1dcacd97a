// The layout of the index's terms and values: one term prefix per field, the gap terms of the
// analysed fields, the facet value slots and the markers of the schema an index was written with.
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::search {

inline constexpr const char* kSchemaKey = "tessary-schema";
inline constexpr const char* kSchemaVersion = "2";
// The layout within schema 2: "blocks" has the positions of dropped words and an empty position
// between two blocks of a field; "deflate" stores the body chunks compressed (stored.h); "names"
// adds the identifier terms, the title's leading name and the title's word count; "key" the
// page key as a value, which orders hits of equal score; "labels" leaves the label of a title's
// numbering out of its word count (titleWords). An index without it is outdated like one with an
// older schema marker. "page" adds the page's product and slug as a value, which makes the
// versions of one page one hit.
inline constexpr const char* kLayoutKey = "tessary-layout";
inline constexpr const char* kLayoutVersion = "blocks-deflate+names+key+labels+page";
// The number of documents written (added, replaced or deleted) since the index was created or
// last compacted, in decimal: what Index::Compact goes by.
inline constexpr const char* kWrittenKey = "tessary-written";

// Term prefixes, one per field. Each is upper-case letters and a colon, so none is the start of
// another and a prefix scan of one field never reaches into another.
inline constexpr std::string_view kTitle = "T:";
inline constexpr std::string_view kHeadings = "H:";
inline constexpr std::string_view kBody = "B:";
inline constexpr std::string_view kTitleRaw = "TR:";
inline constexpr std::string_view kHeadingsRaw = "HR:";
inline constexpr std::string_view kBodyRaw = "BR:";
inline constexpr std::string_view kProduct = "P:";
inline constexpr std::string_view kVersion = "V:";
inline constexpr std::string_view kPV = "PV:";
inline constexpr std::string_view kBook = "K:";
inline constexpr std::string_view kSlug = "S:";
inline constexpr std::string_view kId = "Q:";
// The positions of the words the analyser drops (stop words) in Title, Headings and Body, so that
// a phrase can require a dropped word between two of its words. Indexed with no frequency: they
// add nothing to a document's length or score.
inline constexpr std::string_view kTitleGap = "TG:";
inline constexpr std::string_view kHeadingsGap = "HG:";
inline constexpr std::string_view kBodyGap = "BG:";

// The identifiers of Title, Headings and Body (ForEachIdentifier, analysis.h), each as one term
// beside the words the analysers split it into; frequencies only.
inline constexpr std::string_view kTitleId = "TI:";
inline constexpr std::string_view kHeadingsId = "HI:";
inline constexpr std::string_view kBodyId = "BI:";
// The leading name of the title (LeadingName, analysis.h), a boolean term.
inline constexpr std::string_view kTitleLead = "TL:";

// The gap term of an analysed field (kTitle, kHeadings or kBody).
std::string gapTerm(std::string_view field);

// Value slots. (Slots 0, 1 and 4 held the product, "product/version" and "product/slug" in
// indexes of earlier releases; the key names all three.)
//
// The number of distinct "docs_en" terms of the title that are not numbers (titleWords), as
// Xapian::sortable_serialise.
inline constexpr Xapian::valueno kSlotTitleWords = 2;
// The page key, "product/version/slug": hits of equal score come in the order of their keys, so
// that the ranking does not depend on the order in which pages were indexed (the document
// numbers). The facets count the matches by its "product/version", and grouped results
// (Query::Rank) gather the versions of a page by its product and slug.
inline constexpr Xapian::valueno kSlotKey = 3;

// The distinct "docs_en" terms of `text` that are not made of digits only (section numbers), in
// order of first occurrence; without a leading label of the numbering ("Chapter" of "Chapter 31.
// Logical Replication", also Part, Appendix and Section before a number, letter or numeral).
std::vector<std::string> titleWords(std::string_view text);

// Xapian refuses terms longer than this (bytes).
inline constexpr size_t kMaxTermBytes = 245;

// `a` followed by `b`.
std::string cat(std::string_view a, std::string_view b);

// A keyword term; values too long for a term keep their start and a digest of the whole.
std::string keywordTerm(std::string_view prefix, std::string_view value);

// `s`, or `s` with every invalid UTF-8 sequence replaced.
std::string valid(std::string_view s);

}  // namespace tessary::search
