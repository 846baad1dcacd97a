// ServeContent: Content-Type, conditional requests, byte ranges and HEAD.
#include "http/serve_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "core/strings.h"
#include "http/content_type.h"

namespace tessary::http {
namespace {

// Strips spaces and tabs (the only optional whitespace handled here) from both ends; an empty or
// all-blank input gives an empty view.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Reads size and modification time once, at creation, so later growth of the file is not seen by
// Size(). The descriptor is only borrowed, and any fstat failure or non-regular file is turned
// into an error before an object exists.
Result<FileContent> FileContent::FromFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(core::Errorf("stat: {}", core::ErrnoText(errno)));
  if (!S_ISREG(st.st_mode)) return Fail(core::Error::New("not a regular file"));
  // The seconds and nanoseconds of st_mtim are added first and then cast to core::Time's own
  // duration, so sub-second precision survives as far as that duration allows.
  auto mtime = core::Time(std::chrono::duration_cast<core::Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return FileContent(fd, static_cast<uint64_t>(st.st_size), mtime);
}

// Appends after whatever `out` already holds. It grows `out` by `n`, fills it with pread, then
// shrinks it to the bytes actually read. Example: a 10-byte file, offset 8, n 5 gives two bytes
// and success. On a read error, the bytes read so far stay appended.
Result<void> FileContent::ReadAt(uint64_t offset, size_t n, std::string& out) const {
  size_t start = out.size();
  out.resize(start + n);
  size_t got = 0;
  while (got < n) {
    // pread takes the position explicitly and leaves the descriptor's file offset alone, so reads
    // at different offsets do not disturb each other.
    ssize_t k = ::pread(fd_, out.data() + start + got, n - got, static_cast<off_t>(offset + got));
    if (k < 0) {
      if (errno == EINTR) continue;
      out.resize(start + got);
      return Fail(core::Errorf("read: {}", core::ErrnoText(errno)));
    }
    // A zero return is end of file: a short result, not an error.
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  out.resize(start + got);
  return {};
}

namespace {

// Views bytes it does not own; the caller keeps them alive for the whole answer.
class MemoryContent : public ContentSource {
 public:
  explicit MemoryContent(std::string_view data) : data_(data) {}
  uint64_t Size() const override { return data_.size(); }
  Result<void> ReadAt(uint64_t offset, size_t n, std::string& out) const override {
    // An offset at or past the end appends nothing; substr clamps `n` at the end, so size 10,
    // offset 8, n 5 appends 2 bytes.
    if (offset < data_.size()) out.append(data_.substr(offset, n));
    return {};
  }
  std::string_view data() const { return data_; }

 private:
  std::string_view data_;
};

// ---- Preconditions: If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since, in order --

enum class Cond { kNone, kTrue, kFalse };

// The first entity tag in s (`"x"` or `W/"x"`) and the rest, or "" when malformed.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  s = trimOWS(s);
  size_t start = 0;
  if (core::HasPrefix(s, "W/")) start = 2;
  // Needs at least an opening quote and one more character after an optional "W/"; "W/" alone or a
  // lone quote is malformed.
  if (s.size() - start < 2 || s[start] != '"') return {"", ""};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Allowed tag characters are 0x21, 0x23 to 0x7E and bytes from 0x80 up. The first quote after
    // the opening one closes the tag, which is returned with its "W/" and both quotes. Any other
    // byte, or a missing closing quote, makes the result malformed.
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    return {"", ""};
  }
  return {"", ""};
}

bool etagStrongMatch(std::string_view a, std::string_view b) {
  // A weak tag starts with 'W', not a quote, so it never matches strongly, and an empty tag (no
  // Etag header) never matches.
  return a == b && !a.empty() && a[0] == '"';
}

bool etagWeakMatch(std::string_view a, std::string_view b) {
  // Weak comparison ignores the "W/" on either side: `W/"a"` matches `"a"`.
  if (core::HasPrefix(a, "W/")) a.remove_prefix(2);
  if (core::HasPrefix(b, "W/")) b.remove_prefix(2);
  return a == b;
}

// Whether the comma-separated entity-tag list `list` names `etag` under `match`; "*" names any.
bool etagListHas(std::string_view list, std::string_view etag,
                 bool (*match)(std::string_view, std::string_view)) {
  // Skips blanks and commas between elements. A malformed element ends the scan with no match, so
  // tags after it are never looked at. Example: `W/"a", "b"` against `"b"` under weak match fails
  // on the first element, then matches on the second.
  std::string_view s = list;
  for (;;) {
    s = trimOWS(s);
    if (s.empty()) return false;
    if (s[0] == ',') {
      s.remove_prefix(1);
      continue;
    }
    if (s[0] == '*') return true;
    auto [e, rest] = scanETag(s);
    if (e.empty()) return false;
    if (match(e, etag)) return true;
    s = rest;
  }
}

Cond checkIfMatch(ResponseWriter& w, const Request& r) {
  std::string im = r.Header("If-Match");
  if (im.empty()) return Cond::kNone;
  // Without an Etag set by the handler, only "*" can satisfy If-Match.
  return etagListHas(im, w.Header().Get("Etag"), etagStrongMatch) ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string inm = r.Header("If-None-Match");
  if (inm.empty()) return Cond::kNone;
  // Inverted: a listed tag makes the condition false, which leads to 304 or 412.
  return etagListHas(inm, w.Header().Get("Etag"), etagWeakMatch) ? Cond::kFalse : Cond::kTrue;
}

bool isZeroTime(const std::optional<core::Time>& t) {
  return !t || t->time_since_epoch().count() == 0;
}

// HTTP dates carry whole seconds. Modtime 12:00:00.7 floors to 12:00:00, so it equals a header of
// 12:00:00 and counts as unmodified.
core::Time truncSecond(core::Time t) { return std::chrono::floor<std::chrono::seconds>(t); }

Cond checkIfUnmodifiedSince(const Request& r, const std::optional<core::Time>& modtime) {
  std::string ius = r.Header("If-Unmodified-Since");
  if (ius.empty() || isZeroTime(modtime)) return Cond::kNone;
  auto t = core::ParseHTTPDate(ius);
  // An unparseable date is ignored, as if the header were absent.
  if (!t) return Cond::kNone;
  return truncSecond(*modtime) <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfModifiedSince(const Request& r, const std::optional<core::Time>& modtime) {
  // If-Modified-Since counts only for GET and HEAD.
  if (r.Method() != "GET" && r.Method() != "HEAD") return Cond::kNone;
  std::string ims = r.Header("If-Modified-Since");
  if (ims.empty() || isZeroTime(modtime)) return Cond::kNone;
  auto t = core::ParseHTTPDate(ims);
  if (!t) return Cond::kNone;
  return truncSecond(*modtime) <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond checkIfRange(ResponseWriter& w, const Request& r, const std::optional<core::Time>& modtime) {
  if (r.Method() != "GET" && r.Method() != "HEAD") return Cond::kNone;
  std::string ir = r.Header("If-Range");
  if (ir.empty()) return Cond::kNone;
  // An entity-tag If-Range must match the response's Etag strongly. Anything else is taken as a
  // date that must equal the modtime to the second. With no modtime or an unparseable date, the
  // result is kFalse, so the Range is dropped and the whole content is sent.
  auto [etag, rest] = scanETag(ir);
  if (!etag.empty()) {
    return etagStrongMatch(etag, w.Header().Get("Etag")) ? Cond::kTrue : Cond::kFalse;
  }
  if (!modtime || modtime->time_since_epoch().count() == 0) return Cond::kFalse;
  auto t = core::ParseHTTPDate(ir);
  if (!t) return Cond::kFalse;
  return truncSecond(*t) == truncSecond(*modtime) ? Cond::kTrue : Cond::kFalse;
}

void writeNotModified(ResponseWriter& w) {
  HeaderMap& h = w.Header();
  // A 304 carries no body, so the headers describing one are removed. Last-Modified goes only when
  // an Etag identifies the version instead.
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (!h.Get("Etag").empty()) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// Returns true when the request was answered; `range` is the Range header to honour.
bool checkPreconditions(ResponseWriter& w, const Request& r,
                        const std::optional<core::Time>& modtime, std::string& range) {
  // If-Unmodified-Since is consulted only when If-Match is absent, and either one failing gives
  // 412.
  Cond ch = checkIfMatch(w, r);
  if (ch == Cond::kNone) ch = checkIfUnmodifiedSince(r, modtime);
  if (ch == Cond::kFalse) {
    w.WriteHeader(412);
    return true;
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::kFalse:
      // A matching If-None-Match gives 304 for GET and HEAD and 412 for other methods.
      // If-Modified-Since is looked at only when If-None-Match is absent.
      if (r.Method() == "GET" || r.Method() == "HEAD") {
        writeNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return true;
    case Cond::kNone:
      if (checkIfModifiedSince(r, modtime) == Cond::kFalse) {
        writeNotModified(w);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  // Range is read only once every precondition has passed; a failed If-Range clears it, giving a
  // plain 200.
  range = r.Header("Range");
  if (!range.empty() && checkIfRange(w, r, modtime) == Cond::kFalse) range.clear();
  return false;
}

// ---- Ranges ------------------------------------------------------------------------------------

// More parts than this in one Range header: the whole content is sent instead.
constexpr size_t kMaxRanges = 100;

struct HttpRange {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string ContentRange(uint64_t size) const {
    // Example: start 0, length 10, size 100 gives "bytes 0-9/100".
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

bool parseUint(std::string_view s, uint64_t& out) {
  // Nineteen digits at most keep `v` below 10^19, which fits in uint64_t. Signs, blanks and empty
  // text are rejected.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!core::IsASCIIDigit(c)) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = v;
  return true;
}

// Parses a "bytes=a-b,c-,-n" header into `ranges` within `size`. Returns the error text ("invalid
// range", "invalid range: failed to overlap").
std::optional<std::string> parseRange(std::string_view s, uint64_t size,
                                      std::vector<HttpRange>& ranges) {
  if (s.empty()) return std::nullopt;
  constexpr std::string_view b = "bytes=";
  if (!core::HasPrefix(s, b)) return "invalid range";
  bool noOverlap = false;
  std::string_view rest = s.substr(b.size());
  while (true) {
    // Each comma-separated element is handled in turn; empty ones, as in "0-1,,2-3", are skipped.
    size_t comma = rest.find(',');
    std::string_view ra = trimOWS(rest.substr(0, comma));
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return "invalid range";
      std::string_view start = trimOWS(ra.substr(0, dash)), end = trimOWS(ra.substr(dash + 1));
      HttpRange r;
      if (start.empty()) {
        uint64_t i;
        if (end.empty() || end[0] == '-' || !parseUint(end, i)) return "invalid range";
        // A suffix "-n" means the last n bytes, with n clamped to the size. For size 100, "-30"
        // gives start 70 and length 30, and "-200" gives the whole content.
        if (i > size) i = size;
        r.start = size - i;
        r.length = size - r.start;
      } else {
        uint64_t i;
        if (!parseUint(start, i)) return "invalid range";
        // A start at or past the end is only remembered, not an error. The header fails with
        // "failed to overlap" only when no element was satisfiable.
        if (i >= size) {
          noOverlap = true;
          goto next;
        }
        r.start = i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          uint64_t e;
          if (!parseUint(end, e) || r.start > e) return "invalid range";
          // An end past the last byte is clamped. For size 100, "90-200" gives length 10. An end
          // before the start is malformed.
          if (e >= size) e = size - 1;
          r.length = e - r.start + 1;
        }
      }
      ranges.push_back(r);
    }
  next:
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (noOverlap && ranges.empty()) return "invalid range: failed to overlap";
  return std::nullopt;
}

std::string randomBoundary() {
  // One generator per thread, seeded once; each call emits 30 random bytes as 60 lowercase hex
  // characters.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < 30; ++i) {
    auto v = static_cast<unsigned>(rng() & 0xff);
    out.push_back(core::kLowerHex[v >> 4]);
    out.push_back(core::kLowerHex[v & 15]);
  }
  return out;
}

void serveContent(ResponseWriter& w, const Request& r, std::string_view name,
                  const std::optional<core::Time>& modtime, const ContentSource& content,
                  const MemoryContent* memory, bool longLived) {
  // Last-Modified is set before the preconditions, so a 304 can still carry it.
  if (!isZeroTime(modtime)) w.Header().Set("Last-Modified", core::FormatHTTPDate(*modtime));
  std::string rangeReq;
  if (checkPreconditions(w, r, modtime, rangeReq)) return;

  int code = 200;
  uint64_t size = content.Size();
  std::string ctype;
  if (const std::string* ct = w.Header().Find("Content-Type")) {
    ctype = *ct;
  } else {
    ctype = TypeByExtension(name);
    // With no handler-set type and no known extension, the type is sniffed from at most the first
    // 512 bytes; a failed read answers 500.
    if (ctype.empty()) {
      std::string head;
      if (auto st = content.ReadAt(0, 512, head); !st) {
        Error(w, st.error().Message(), 500);
        return;
      }
      ctype = DetectContentType(head);
    }
    w.Header().Set("Content-Type", ctype);
  }

  std::vector<HttpRange> ranges;
  if (auto err = parseRange(rangeReq, size, ranges)) {
    if (*err == "invalid range: failed to overlap" && size == 0) {
      ranges.clear();
    } else {
      if (*err == "invalid range: failed to overlap") {
        w.Header().Set("Content-Range", fmt::format("bytes */{}", size));
      }
      Error(w, *err, 416);
      return;
    }
  }
  // A Range whose parts overlap, add up to more than the content, or are too many to be a real
  // client's is answered with the whole content: an answer must never be larger than what it
  // describes (plus the part headers of a bounded number of parts).
  if (ranges.size() > kMaxRanges) ranges.clear();
  uint64_t sum = 0;
  for (const auto& ra : ranges) sum += ra.length;
  // Example: size 100 with 0-99 and 50-99 sums to 150, so the whole content is sent instead.
  if (sum > size) ranges.clear();
  if (ranges.size() > 1) {
    // The sort works on a copy, so the parts stay in the order the client asked for. Only a start
    // inside the previous part counts as overlap: 0-49 with 50-59 passes, 0-49 with 40-59 does
    // not.
    std::vector<HttpRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const HttpRange& a, const HttpRange& b) { return a.start < b.start; });
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) {
        ranges.clear();
        break;
      }
    }
  }

  uint64_t sendStart = 0, sendSize = size;
  std::string multipart;
  bool isMultipart = false;
  if (ranges.size() == 1) {
    sendStart = ranges[0].start;
    sendSize = ranges[0].length;
    code = 206;
    w.Header().Set("Content-Range", ranges[0].ContentRange(size));
  } else if (ranges.size() > 1) {
    code = 206;
    isMultipart = true;
    // The whole multipart body is built in memory, part bytes included. Each part is a boundary
    // line, Content-Range, the original type, a blank line and the bytes. Parts are joined by
    // CRLF, and the body ends with the boundary plus "--". Content-Length is then the length of
    // this text.
    std::string boundary = randomBoundary();
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    bool first = true;
    for (const auto& ra : ranges) {
      multipart += first ? "--" : "\r\n--";
      first = false;
      multipart += boundary;
      multipart +=
          "\r\nContent-Range: " + ra.ContentRange(size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
      if (auto st = content.ReadAt(ra.start, ra.length, multipart); !st) {
        Error(w, st.error().Message(), 500);
        return;
      }
    }
    multipart += "\r\n--" + boundary + "--\r\n";
    sendSize = multipart.size();
  }

  w.Header().Set("Accept-Ranges", "bytes");
  if (w.Header().Get("Content-Encoding").empty()) {
    w.Header().Set("Content-Length", std::to_string(sendSize));
  }
  w.WriteHeader(code);
  // HEAD gets the same status and headers, Content-Length included, without a body.
  if (r.Method() == "HEAD") return;
  if (isMultipart) {
    w.Write(multipart);
  } else if (memory && longLived) {
    w.WriteStatic(memory->data().substr(sendStart, sendSize));
  } else if (memory) {
    w.Write(memory->data().substr(sendStart, sendSize));
  } else {
    // Copy in blocks so that a large file never sits in memory twice.
    constexpr uint64_t kBlock = 256 * 1024;
    std::string buf;
    // Reads at most 256 KiB per step. A read error or an empty read (the file shrank) stops the
    // loop; the status line has already been sent, so no error answer is possible at that point.
    for (uint64_t off = sendStart; off < sendStart + sendSize;) {
      uint64_t n = std::min(kBlock, sendStart + sendSize - off);
      buf.clear();
      if (auto st = content.ReadAt(off, n, buf); !st || buf.empty()) break;
      w.Write(buf);
      off += buf.size();
    }
  }
}

}  // namespace

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<core::Time> modtime, std::string_view content) {
  MemoryContent mem(content);
  // The MemoryContent serves as both source and memory, so the body is written as one slice rather
  // than read in blocks.
  serveContent(w, r, name, modtime, mem, &mem, false);
}

void ServeStaticContent(ResponseWriter& w, const Request& r, std::string_view name,
                        std::optional<core::Time> modtime, std::string_view content) {
  MemoryContent mem(content);
  // longLived makes serveContent send the slice with WriteStatic.
  serveContent(w, r, name, modtime, mem, &mem, true);
}

void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<core::Time> modtime, const ContentSource& content) {
  // No memory view, so a single-range or full body is read through ReadAt in blocks.
  serveContent(w, r, name, modtime, content, nullptr, false);
}

}  // namespace tessary::http
