// The event sink of all services.
//
// Services report what happened (a search answered, a login ended, a guest code tried, an API
// request rejected, an index run finished, a watcher event) to an Observer; the metrics implement
// it by counting, and Nop stands in wherever no observer is given. Every operation returns at once
// and cannot fail; implementations accept calls from any number of threads at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::obs {

// A finished index run as the observer sees it.
struct IndexRun {
  std::string Mode;     // "incremental" or "full"
  std::string Trigger;  // "startup", "schedule", "watch", "admin" or "api"
  std::string Status;   // as recorded: "succeeded" or "failed"
  std::chrono::nanoseconds Took{0};
  int64_t Added = 0;
  int64_t Updated = 0;
  int64_t Removed = 0;
  int64_t Unchanged = 0;
  int64_t Failed = 0;
};

class Observer {
 public:
  virtual ~Observer() = default;

  // reason: "missing", "invalid" or "no-role".
  virtual void APIAuthFailure(std::string_view reason) = 0;
  // result: "ok", "invalid" or "throttled".
  virtual void GuestRedemption(std::string_view result) = 0;
  virtual void IndexRunDone(const IndexRun& run) = 0;
  // provider: "oidc" or "mock"; result: "ok", "denied" or "error".
  virtual void Login(std::string_view provider, std::string_view result) = 0;
  // surface: "web" or "api"; outcome: "hits", "approximate", "none", "unavailable" or "error".
  virtual void SearchDone(std::string_view surface, std::string_view outcome,
                          std::chrono::nanoseconds took, bool suggested) = 0;
  virtual void WatcherEvent() = 0;
  virtual void WatcherRun() = 0;
  // A search could not be recorded for the search analytics (the search itself was answered).
  // Observers that do not count it need not implement it.
  virtual void SearchLogError() {}
};

// Does nothing for every event.
class Nop final : public Observer {
 public:
  void APIAuthFailure(std::string_view) override {}
  void GuestRedemption(std::string_view) override {}
  void IndexRunDone(const IndexRun&) override {}
  void Login(std::string_view, std::string_view) override {}
  void SearchDone(std::string_view, std::string_view, std::chrono::nanoseconds, bool) override {}
  void WatcherEvent() override {}
  void WatcherRun() override {}
};

}  // namespace tessary::obs
