// Watcher: notices changes in the docs tree over inotify and asks for an index run once the
// tree has been quiet for a while.
//
//   auto w = watch::Watcher::New({.Dir = docs, .Delay = 5s, .Trigger = startRun, .Obs = &m});
//   if (!w) ...;                        // the root cannot be read or watched
//   (*w)->Run(ctx);                     // until ctx ends; an error when the loop broke
//
// Every directory of the tree is watched except "assets" directories and symbolic links; new
// directories are added as they appear and dropped when they go. Pages (.md, .txt, .html), toc
// files (toc.json, toc-*.json) and directories are relevant; editor side files, assets and
// permission changes are not. Each relevant change restarts the quiet period (Delay); a steady
// stream of changes still fires at the latest MaxWait after the first pending one. A trigger
// answering ErrBusy is called again after another Delay; any other error with a back-off that
// doubles up to MaxBackoff. An overflowed event queue asks for a run, and the whole tree's
// watches are added again before it. Directories that cannot be watched (the system's limit of
// watches) are counted in Unwatched, not fatal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "obs/observer.h"

namespace tessary::watch {

// A trigger answers this (or wraps it) to ask for a later attempt.
inline constexpr core::Sentinel ErrBusy{"an index run is in progress"};

struct Options {
  std::string Dir;
  std::chrono::milliseconds Delay{5000};
  std::function<Result<void>(const core::Context&)> Trigger;
  obs::Observer* Obs = nullptr;
  // The longest a pending change waits for quiet.
  std::chrono::milliseconds MaxWait{60000};
  // The longest wait before another call after a failing trigger.
  std::chrono::milliseconds MaxBackoff{300000};
  // Told of each error by kind: "overflow", "watch" (a directory not watched), "trigger".
  std::function<void(std::string_view kind)> OnError;
  // The clock the quiet period, MaxWait and the back-off are measured on (its Steady()); null:
  // the system's. With a clock that stands still the loop still reads events at once and looks
  // at the clock at least every 100 ms, so a test moves time forward instead of waiting.
  core::Env* Env = nullptr;
};

class Watcher {
 public:
  // Errors: "watch: Dir, Delay and Trigger are required", "create file watcher: ...",
  // "read documentation directory: ...", "watch <root>: ...".
  static Result<std::unique_ptr<Watcher>> New(Options opts);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Directories being watched now.
  int64_t Watching() const;
  // Directories that could not be watched because the limit of watches was reached.
  int64_t Unwatched() const;
  // Processes events until `ctx` ends (success), or reading the notifier fails or the root
  // directory itself is moved, deleted or unmounted (the error; a new Watcher on Dir follows
  // whatever is there now).
  Result<void> Run(const core::Context& ctx);

  // Whether a path relative to the tree (as "product/version/page.md") can change the index.
  static bool Relevant(std::string_view rel);

 private:
  struct Impl;
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessary::watch
