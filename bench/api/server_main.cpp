// A server with only the REST API over a docs tree, for the search benchmark (run.sh).
//
//   api_bench_server <docs_dir> <data_dir> <listen_addr>
//
// Opens (or creates) the database and the search index in <data_dir>, brings the index in step
// with <docs_dir> (an incremental run: quick when nothing changed), makes an admin user "bench"
// with a personal access token valid for a day, writes the token to <data_dir>/token, and serves
// until killed.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "api/api.h"
#include "core/context.h"
#include "docs/library.h"
#include "http/mux.h"
#include "http/server.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/guests.h"
#include "services/index_report.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "services/people.h"
#include "services/search_log.h"
#include "services/synonyms.h"
#include "services/tokens.h"
#include "services/users.h"

using namespace tessary;

namespace {

int fail(const std::string& what, const core::Error& err) {
  std::cerr << what << ": " << err.Message() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: api_bench_server <docs_dir> <data_dir> <listen_addr>\n";
    return 2;
  }
  std::string docsDir = argv[1], dataDir = argv[2], addr = argv[3];
  auto ctx = core::Context::Background();
  auto db = services::db::Open(ctx, dataDir);
  if (!db) return fail("open database", db.error());
  auto lib = docs::Library::Open(docsDir);
  if (!lib) return fail("open library", lib.error());
  auto index = search::Index::Open(dataDir + "/index");
  if (!index) return fail("open index", index.error());
  auto indexer = services::NewIndexer(ctx, **db, *lib, **index);
  if (!indexer) return fail("init indexer", indexer.error());
  auto done =
      (*indexer)->Run(ctx, services::RunMode::kIncremental, services::RunTrigger::kStartup, "");
  if (!done) return fail("index run", done.error());
  if (!done->Outcome) return fail("index run", done->Outcome.error());

  services::UserService users(**db);
  if (auto u = users.Upsert(ctx, "bench", "", "Bench", {"tessary_admin"}); !u) {
    return fail("upsert user", u.error());
  }
  services::TokenService tokens(**db);
  auto token =
      tokens.Create(ctx, "bench", std::chrono::system_clock::now() + std::chrono::hours(24));
  if (!token) return fail("create token", token.error());
  std::ofstream(dataDir + "/token", std::ios::trunc) << token->Text;

  services::GuestService guests(**db);
  services::PageService pages(*lib, **indexer);
  services::PeopleService people(**db);
  api::Server server(**index, **indexer, pages, tokens, guests, people);
  // The synonyms (the built-in abbreviations, and the groups of the data directory) apply as in
  // the application. API_BENCH_SEARCH_LOG=1 also records every search as the application does
  // (queued, written every second behind the answers): the side-by-side comparison of the search
  // analytics' cost. Off by default.
  const char* logged = std::getenv("API_BENCH_SEARCH_LOG");
  const bool record = logged != nullptr && std::string(logged) == "1";
  services::IndexReport reports(**db);
  auto synonyms = services::SynonymService::New(ctx, **db);
  if (!synonyms) return fail("load synonyms", synonyms.error());
  services::SearchLog searchLog(**db, {.Enabled = record});
  core::Context jobs = ctx.WithCancel();
  std::jthread writer;
  if (record) writer = std::jthread([&searchLog, jobs] { searchLog.Run(jobs); });
  server.SetReports({&reports, synonyms->get(), &searchLog});
  struct CancelOnExit {
    core::Context c;
    ~CancelOnExit() { c.Cancel(); }
  } stopWriter{jobs};
  http::Mux mux;
  api::Register(mux, server, tokens);
  // API_BENCH_WORKERS overrides the size of the handler pool (to compare pool sizes).
  const char* workers = std::getenv("API_BENCH_WORKERS");
  http::Server srv(
      {.addr = addr, .handler = mux.AsHandler(), .workers = workers ? std::atoi(workers) : 0});
  if (auto st = srv.Listen(); !st) return fail("listen", st.error());
  if (auto st = srv.Serve(); !st) return fail("serve", st.error());
  return 0;
}
