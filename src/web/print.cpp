// The print view of a whole book.
#include <string>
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
      for (size_t i = 0; i < book->Items.size(); ++i) {
        const docs::TOCItem& item = book->Items[i];
        views::PrintedPage page{.Position = i + 1, .Title = item.Title};
        auto rendered = Pages->Render(product, version, item.Slug);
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
