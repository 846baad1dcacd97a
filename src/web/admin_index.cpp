// The admin index page: the status panel, its polling fragment and the run buttons' requests.
#include <optional>

#include "core/log.h"
#include "services/errors.h"
#include "services/indexer.h"
#include "web/handlers.h"
#include "web/index_health.h"
#include "web/util.h"
#include "web/views/admin_index.h"
#include "web/views/layout.h"

namespace tessary::web {
namespace {

constexpr std::string_view kStatusFailed = "failed to load index status";

// The answer when the status cannot be read: for the panel's own requests a panel with the same
// id that says so and stops polling, with the run request's toast; the plain-text 500 otherwise.
void statusFailed(http::ResponseWriter& w, const http::Request& r, const Error& err,
                  const std::optional<views::ToastMessage>& toast = std::nullopt) {
  if (!isPartial(r)) return serverError(w, r, kStatusFailed, err);
  core::log::Error(kStatusFailed, {{"path", r.Path()}, {"method", r.Method()}, {"error", err}});
  renderStatus(w, r, 500, [&toast](views::Html& out) -> Result<void> {
    if (auto done = views::IndexPanelUnavailable(out); !done) return done;
    if (toast) return views::Toast(out, toast->Severity, toast->Text);
    return {};
  });
}

}  // namespace

void Handlers::HandleAdminIndex(http::ResponseWriter& w, http::Request& r) {
  if (requireAdmin(w, r) == nullptr) return;
  auto status = Indexer->Status(r.Context());
  if (!status) return serverError(w, r, kStatusFailed, status.error());
  std::optional<views::IndexHealthView> health;
  if (Reports != nullptr) {
    auto loaded = LoadIndexHealth(*Reports, r.Context(), 0, 1);
    if (!loaded) return serverError(w, r, "failed to load index problems", loaded.error());
    health = std::move(*loaded);
  }
  const views::Frame f = frame(r, "Search index", "admin-index");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) -> Result<void> {
      if (auto done = views::IndexPanel(o, *status); !done) return done;
      if (health) return views::IndexHealthPanel(o, *health);
      return {};
    });
  });
}

void Handlers::HandleAdminIndexStatus(http::ResponseWriter& w, http::Request& r) {
  if (requireAdminPartial(w, r) == nullptr) return;
  auto status = Indexer->Status(r.Context());
  if (!status) return statusFailed(w, r, status.error());
  renderStatus(w, r, 200, [&](views::Html& out) { return views::IndexPanel(out, *status); });
}

void Handlers::HandleAdminIndexRun(http::ResponseWriter& w, http::Request& r) {
  const auth::User* user = requireAdminPartial(w, r);
  if (user == nullptr) return;
  if (!r.ParseForm()) return refuseRequest(w, r, 400, "bad form");
  const std::optional<services::RunMode> mode = services::ParseRunMode(r.FormValue("mode"));
  if (!mode) return refuseRequest(w, r, 400, "unknown mode");

  // The run belongs to the server, not to this request: it goes on after the answer is sent.
  views::ToastMessage toast{"info", "Index run started."};
  if (auto started =
          Indexer->Start(BaseContext, *mode, services::RunTrigger::kAdmin, actorOf(r, *user));
      !started) {
    if (started.error().Is(services::ErrIndexRunning)) {
      toast = {"warning", "An index run is already in progress."};
    } else {
      core::log::Error("starting index run", {{"error", started.error()}});
      toast = {"danger", "Could not start the index run."};
    }
  }

  auto status = Indexer->Status(r.Context());
  if (!status) return statusFailed(w, r, status.error(), toast);
  renderStatus(w, r, 200,
               [&](views::Html& out) { return views::IndexPanelWithToast(out, *status, toast); });
}

}  // namespace tessary::web
