/*
 * Serialises a document's stored record as varint-length-prefixed strings in a fixed order, and
 * packs body chunks as raw DEFLATE. Reading tolerates damage: decodeStored leaves trailing fields
 * empty, getVarint rejects cut-short or over-long input, and unpackChunk returns empty.
 * unpackChunk reuses one inflate stream per thread and can stop after the bytes wanted;
 * storedChunks counts chunks from the record found by id term.
 */
#include "search/stored.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/crypto.h"
#include "core/strings.h"

namespace tessary::search {
namespace {

void putString(std::string& out, std::string_view s) {
  // The length comes first, so getString knows how many bytes follow.
  putVarint(out, s.size());
  out.append(s);
}

bool getString(std::string_view& in, std::string& out) {
  uint64_t n = 0;
  // A length beyond the remaining input means the record was cut short.
  if (!getVarint(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

}  // namespace

std::string bodyKeyBase(std::string_view idTerm) {
  // 24 hex digits of the id term's SHA-256, so the key has a fixed length whatever the term.
  return "body:" + core::HexEncode(core::SHA256(idTerm)).substr(0, 24) + ":";
}

std::string packChunk(std::string_view text) {
  z_stream zs{};
  // Window bits of -15 select raw DEFLATE with no header, matching inflateInit2(-15) in Inflater.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflate: init failed");
  }
  // deflateBound sizes the output so that one Z_FINISH call can end the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate: output did not fit");
  return out;
}

namespace {

// One inflate state per thread, reset for each chunk: setting one up costs more than decoding a
// chunk of a few kilobytes.
class Inflater {
 public:
  Inflater() : ok_(inflateInit2(&zs_, -15) == Z_OK) {}
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The stream, ready for a new input; null when zlib could not set it up.
  z_stream* fresh() { return ok_ && inflateReset(&zs_) == Z_OK ? &zs_ : nullptr; }

 private:
  z_stream zs_{};
  bool ok_;
};

}  // namespace

std::string unpackChunk(std::string_view stored, size_t most) {
  if (stored.empty() || most == 0) return {};
  // Each thread gets its own stream, so calls from different threads share no state.
  thread_local Inflater inflater;
  z_stream* zs = inflater.fresh();
  if (zs == nullptr) return {};
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  zs->avail_in = static_cast<uInt>(stored.size());
  // Starts at one chunk at most and doubles up to `most`: with most 10000 it is 4096, then 8192,
  // then 10000.
  std::string out(std::min(most, kChunkBytes), '\0');
  size_t done = 0;
  for (;;) {
    zs->next_out = reinterpret_cast<Bytef*>(out.data() + done);
    zs->avail_out = static_cast<uInt>(out.size() - done);
    int rc = inflate(zs, Z_NO_FLUSH);
    done = out.size() - zs->avail_out;
    if (rc == Z_STREAM_END) break;
    // Cut short, damaged, or (Z_BUF_ERROR with room left) input that ends early.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs->avail_out == 0)) return {};
    if (zs->avail_out > 0) continue;
    // Output is full and `most` bytes are in hand: the rest of the stream is left unread.
    if (out.size() >= most) break;  // the bytes asked for
    out.resize(std::min(most, 2 * out.size()));
  }
  out.resize(done);
  return out;
}

uint64_t parseLen(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) {
    if (!core::IsASCIIDigit(c)) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

void putVarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

bool getVarint(std::string_view& in, uint64_t& n) {
  n = 0;
  int shift = 0;
  while (true) {
    // A tenth byte (shift 63) is refused, which caps a varint at 9 bytes and 63 bits.
    if (in.empty() || shift > 56) return false;
    auto b = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
    shift += 7;
  }
}

std::string encodeStored(const Stored& s) {
  std::string out;
  out.reserve(s.Checkpoints.size() + s.Headings.size() + s.Title.size() + 128);
  // This field order must match the list in decodeStored.
  for (const std::string* f : {&s.Key, &s.Product, &s.Version, &s.Book, &s.Slug, &s.Title,
                               &s.Headings, &s.BodyLen, &s.Checkpoints}) {
    putString(out, *f);
  }
  return out;
}

Stored decodeStored(std::string_view in) {
  Stored s;
  for (std::string* f : {&s.Key, &s.Product, &s.Version, &s.Book, &s.Slug, &s.Title, &s.Headings,
                         &s.BodyLen, &s.Checkpoints}) {
    // Reading stops at the first field that fails; the rest stay empty.
    if (!getString(in, *f)) break;
  }
  return s;
}

size_t storedChunks(Xapian::Database& db, const std::string& idTerm) {
  Xapian::PostingIterator p = db.postlist_begin(idTerm);
  if (p == db.postlist_end(idTerm)) return 0;
  Stored s = decodeStored(db.get_document(*p).get_data());
  // Rounds up: a 4097-byte body has 2 chunks, and an empty or non-numeric length gives 0.
  return (parseLen(s.BodyLen) + kChunkBytes - 1) / kChunkBytes;
}

}  // namespace tessary::search
