// The stored record of a search document and its body text.
//
// Body text is kept outside the document data, in chunks under metadata keys (which are read
// without decompression), so that a hit's fragment reads a few kilobytes around its matched
// words instead of inflating a whole page that may be megabytes long. The document data holds
// the other stored fields, the body's length and the byte offset of every kCheckpointEvery-th
// word position, which leads from a matched position to the text around it.
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::search {

inline constexpr size_t kChunkBytes = 4096;
inline constexpr uint32_t kCheckpointEvery = 16;

// Stored fields, length-prefixed.
struct Stored {
  std::string Key, Product, Version, Book, Slug, Title, Headings;
  std::string BodyLen;      // decimal
  std::string Checkpoints;  // varint deltas: byte offset of positions 1, 1 + 16, 1 + 32, ...
};

std::string encodeStored(const Stored& s);
// Fields missing from a short or damaged record stay empty.
Stored decodeStored(std::string_view in);

// The start of the metadata keys of the body chunks of the document with this id term; chunk n
// is under the key followed by n in decimal.
std::string bodyKeyBase(std::string_view idTerm);

// A body chunk as stored (raw DEFLATE) and back, the latter up to its first `most` bytes; a
// missing or damaged chunk reads as empty.
std::string packChunk(std::string_view text);
std::string unpackChunk(std::string_view stored, size_t most = SIZE_MAX);

// A decimal length; 0 when `s` holds anything but digits.
uint64_t parseLen(std::string_view s);

void putVarint(std::string& out, uint64_t n);
// Reads one varint from the front of `in`; false when it is cut short or too long.
bool getVarint(std::string_view& in, uint64_t& n);

// The number of body chunks stored for the document with this id term (0 when none).
size_t storedChunks(Xapian::Database& db, const std::string& idTerm);

}  // namespace tessary::search
