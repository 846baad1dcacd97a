// Search and the matcher on a small real index, with arbitrary search text and filters.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "search/index.h"
#include "search/matcher.h"

using namespace tessary::search;

namespace {

// Built on the first call and kept for the process: a fresh mkdtemp directory, 40 indexed
// documents, then RebuildVocabulary; every later input searches this same index.
Index* index() {
  static std::unique_ptr<Index> idx = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz_search.XXXXXX").string();
    std::string dir = std::string(mkdtemp(tmpl.data())) + "/index";
    auto i = std::move(Index::Open(dir).value());
    Batch b = i->NewBatch();
    const char* bodies[] = {
        "To install the server, download the package. Installation takes a minute.",
        "A connection's pool keeps a connection open; connecting is cheap. os.path.join",
        "Deploy the client on kubernetes with helm. Getting started is easy. pg_dump x86_64",
        "subprocess management: run commands, asynchronous transactions \u00fcber stra\u00dfe",
    };
    // Fields cycle with n: odd n is server and even n is client; a multiple of 3 is version 2.0,
    // else 1.0; a multiple of 5 has no book; the body repeats every 4. For n = 15: server, 2.0, no
    // book, the subprocess text.
    for (int n = 0; n < 40; ++n) {
      Doc d;
      d.Product = n % 2 ? "server" : "client";
      d.Version = n % 3 ? "1.0" : "2.0";
      d.Slug = "page" + std::to_string(n);
      d.Key = d.Product + "/" + d.Version + "/" + d.Slug;
      d.Book = n % 5 ? "guide" : "";
      d.Title = std::string("Title ") + bodies[n % 4];
      d.Headings = "Heading one\nHeading two";
      d.Body = bodies[n % 4];
      (void)b.Index(d);
    }
    (void)b.Apply();
    (void)i->RebuildVocabulary();
    return i;
  }();
  return idx.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Query q;
  q.Text = std::string(in);
  // The first byte sets the limit and three filter bits (1 product, 2 version, 4 book), the last
  // byte the offset; both are read as signed, so a byte 0xC8 gives -56.
  if (size > 0) {
    q.Limit = static_cast<int8_t>(data[0]);
    q.Offset = static_cast<int8_t>(data[size - 1]);
    if (data[0] & 1) q.Product = "server";
    if (data[0] & 2) q.Version = "1.0";
    if (data[0] & 4) q.Book = "guide";
  }
  auto r = index()->Search(q);
  if (!r) __builtin_trap();  // the index is open: a search must not fail
  Matcher m = index()->Matcher(q.Text);
  for (const char* w : {"connection", "install", "kubernetes", "x86", "über"}) (void)m.Approx(w);
  return 0;
}
