// The print view of a whole book.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "services/errors.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/layout.h"
#include "web/views/print.h"

namespace tessary::web {

namespace {

using Rendered = Result<services::PageService::Rendered>;

// The pages of a book rendered on a few threads of their own (parsing each page is nearly all
// the work of the view) and handed out in book order. The threads stay at most a few pages ahead
// of the reader; with no thread to be had, Next renders the page itself.
class PageQueue {
 public:
  PageQueue(services::PageService& pages, std::string product, std::string version,
            const std::vector<docs::TOCItem>& items)
      : pages_(pages),
        product_(std::move(product)),
        version_(std::move(version)),
        items_(items),
        results_(items.size()) {
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    window_ = 2 * threads;
    try {
      for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none.
    }
  }
  ~PageQueue() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    workers_.clear();  // joins
  }

  // The next page of the book, in order; call once per page.
  Rendered Next() {
    std::unique_lock lk(mu_);
    const size_t i = next_++;
    cv_.notify_all();
    if (workers_.empty()) {
      lk.unlock();
      return render(i);
    }
    cv_.wait(lk, [&] { return results_[i].has_value(); });
    Rendered page = std::move(*results_[i]);
    results_[i].reset();
    return page;
  }

 private:
  Rendered render(size_t i) { return pages_.Render(product_, version_, items_[i].Slug); }

  void work() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk,
               [&] { return stop_ || claimed_ >= items_.size() || claimed_ < next_ + window_; });
      if (stop_ || claimed_ >= items_.size()) return;
      const size_t i = claimed_++;
      lk.unlock();
      Rendered page = render(i);
      lk.lock();
      results_[i] = std::move(page);
      cv_.notify_all();
    }
  }

  services::PageService& pages_;
  const std::string product_, version_;
  const std::vector<docs::TOCItem>& items_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<Rendered>> results_;  // by position; cleared once handed out
  size_t window_ = 1;
  size_t claimed_ = 0, next_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the state above goes
};

}  // namespace

void Handlers::HandlePrintBook(http::ResponseWriter& w, http::Request& r) {
  if (requireLogin(w, r) == nullptr) return;
  const std::string product = r.PathValue("product");
  const std::string version = r.PathValue("version");
  const auto catalog = Indexer->Catalog();
  const docs::Book* book = catalog && scopeFromContext(r).Allows(product, version)
                               ? catalog->Book(product, version, r.PathValue("book"))
                               : nullptr;
  if (book == nullptr) {
    const views::Frame f = frame(r, "Not found", "docs");
    return renderStatus(w, r, 404, [&](views::Html& out) { return views::NotFoundPage(out, f); });
  }

  views::Frame f = frame(r, book->Title, "docs");
  f.SkipTo = "print-contents-title";
  // A book can run to thousands of pages: each page goes to the response as soon as it is
  // written, so that the view holds one page at a time.
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) -> Result<void> {
      o.Open("div", {{"class", "print-book"}});
      if (auto done = views::PrintBookHead(o, product, version, *book); !done) return done;
      w.Write(o.Take());
      PageQueue queue(*Pages, product, version, book->Items);
      for (size_t i = 0; i < book->Items.size(); ++i) {
        const docs::TOCItem& item = book->Items[i];
        views::PrintedPage page{.Position = i + 1, .Title = item.Title};
        auto rendered = queue.Next();
        if (rendered) {
          page.Format = rendered->Format;
          page.HTML = *rendered->HTML;
        } else {
          page.Failed = true;
          if (!rendered.error().Is(services::ErrNotFound)) {
            core::log::Warn("print page",
                            {{"path", r.Path()}, {"slug", item.Slug}, {"error", rendered.error()}});
          }
        }
        if (auto done = views::PrintBookPage(o, page); !done) return done;
        w.Write(o.Take());
      }
      o.Close("div");
      return {};
    });
  });
}

}  // namespace tessary::web
