#include "search/make_doc.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/text_marks.h"
#include "search/analysis.h"
#include "search/schema.h"
#include "search/stored.h"

namespace tessary::search {
namespace {

// Adds one word at `position`: its raw term, and its stem unless the analyser drops it (`kept`).
void addWord(Xapian::Document& doc, std::string_view word, std::string_view en,
             std::string_view raw, uint32_t position, bool& kept) {
  std::string lower = Lower(word);
  if (raw.size() + lower.size() <= kMaxTermBytes) doc.add_term(cat(raw, lower));
  std::string_view stripped = StripPossessive(word);
  if (stripped.empty()) return;
  if (stripped.size() != word.size()) lower = Lower(stripped);
  if (IsStopWord(lower)) return;
  std::string stem = PorterStem(lower);
  if (stem.empty() || en.size() + stem.size() > kMaxTermBytes) return;
  doc.add_posting(cat(en, stem), position);
  kept = true;
}

// Adds the words of one text to an analysed field (positions) and its raw field (frequencies),
// segmenting the text once. Every word takes one position; a word the analyser drops takes the
// field's gap term there. `blockEnds` are the sorted byte offsets where blocks of the text end:
// the position after a block stays empty, so that no phrase (whose every position holds a term)
// joins words of two blocks. Document lengths and scores count words only, so the empty
// positions change neither.
void addText(Xapian::Document& doc, std::string_view text, std::string_view en,
             std::string_view raw, const std::vector<size_t>& blockEnds,
             std::string* checkpoints = nullptr) {
  uint32_t position = 0;
  size_t last = 0, nextEnd = 0;
  const std::string gap = gapTerm(en);
  // Every kCheckpointEvery-th position has a checkpoint, an empty one too (at the next word).
  auto take = [&](size_t begin) {
    ++position;
    if (checkpoints != nullptr && (position - 1) % kCheckpointEvery == 0) {
      putVarint(*checkpoints, begin - last);
      last = begin;
    }
  };
  ForEachWord(text, [&](size_t begin, size_t end) {
    bool ended = false;
    while (nextEnd < blockEnds.size() && blockEnds[nextEnd] < begin) {
      ended = true;
      ++nextEnd;
    }
    if (ended && position > 0) take(begin);
    take(begin);
    bool kept = false;
    addWord(doc, text.substr(begin, end - begin), en, raw, position, kept);
    if (!kept) doc.add_posting(gap, position, 0);
  });
}

// The offsets of the line ends of `text`.
std::vector<size_t> lineEnds(std::string_view text) {
  std::vector<size_t> out;
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    out.push_back(i);
  }
  return out;
}

// Turns the block-end marks of extracted page text into the line ends and spaces they stand for,
// returning their offsets (the last of each run of adjacent marks: one is enough).
std::vector<size_t> unmarkBlocks(std::string& text) {
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != core::kBlockEnd && text[i] != core::kCellEnd) continue;
    text[i] = text[i] == core::kBlockEnd ? '\n' : ' ';
    if (!out.empty() && out.back() + 1 == i) {
      out.back() = i;
    } else {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace

Prepared makeDocument(const Doc& d) {
  Stored s{valid(d.Key),
           valid(d.Product),
           valid(d.Version),
           valid(d.Book),
           valid(d.Slug),
           valid(d.Title),
           valid(d.Headings),
           "",
           ""};
  std::string body = valid(d.Body);
  std::vector<size_t> bodyBlocks = unmarkBlocks(body);
  s.BodyLen = std::to_string(body.size());
  Prepared out;
  Xapian::Document& doc = out.doc;
  addText(doc, s.Title, kTitle, kTitleRaw, {});
  // Each heading is a block of its own.
  addText(doc, s.Headings, kHeadings, kHeadingsRaw, lineEnds(s.Headings));
  addText(doc, body, kBody, kBodyRaw, bodyBlocks, &s.Checkpoints);
  for (auto [prefix, text] : {std::pair{kTitleId, std::string_view(s.Title)},
                              {kHeadingsId, s.Headings},
                              {kBodyId, body}}) {
    ForEachIdentifier(text, [&](std::string_view id) {
      if (prefix.size() + id.size() <= kMaxTermBytes) doc.add_term(cat(prefix, id));
    });
  }
  if (std::string lead = LeadingName(s.Title); !lead.empty()) {
    doc.add_boolean_term(keywordTerm(kTitleLead, lead));
  }
  doc.add_value(kSlotTitleWords,
                Xapian::sortable_serialise(static_cast<double>(titleWords(s.Title).size())));
  for (size_t i = 0; i < body.size(); i += kChunkBytes)
    out.chunks.push_back(packChunk(std::string_view(body).substr(i, kChunkBytes)));
  std::string pv = s.Product + "/" + s.Version;
  for (auto [prefix, value] : {std::pair{kProduct, std::string_view(s.Product)},
                               {kVersion, s.Version},
                               {kPV, pv},
                               {kBook, s.Book},
                               {kSlug, s.Slug}}) {
    if (!value.empty()) doc.add_boolean_term(keywordTerm(prefix, value));
  }
  doc.add_boolean_term(keywordTerm(kId, s.Key));
  doc.add_value(kSlotKey, s.Key);
  doc.set_data(encodeStored(s));
  return out;
}

}  // namespace tessary::search
