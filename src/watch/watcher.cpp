/*
 * Watches a documentation directory tree with inotify and calls Trigger, debounced, when a change
 * may alter the index. New checks the options, opens a non-blocking inotify descriptor and watches
 * the root and its subdirectories through Impl, which maps each watch descriptor to its relative
 * path under a mutex. Run polls the descriptor, passes each event to Impl::handle, which adds or
 * drops watches as directories appear and vanish and judges relevance. It arms a timer and calls
 * Trigger when the timer fires, with a retry when Trigger fails. Run returns an error when the
 * root goes or the notifier fails, and success when the context ends.
 */
#include "watch/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/strings.h"

namespace tessary::watch {

namespace {

// IN_DONT_FOLLOW keeps symbolic links below the root unfollowed, and IN_EXCL_UNLINK ignores events
// on files already unlinked.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// An empty dir is the root, so no leading slash is produced.
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// Examples: "guide/Install.MD" is relevant; "guide/assets/logo.md", "../x.md" and "notes" (no
// extension) are not; "toc-2.json" is, but "data.json" is not.
bool Watcher::Relevant(std::string_view rel) {
  if (rel.empty() || rel == ".." || rel.starts_with("../") || rel.starts_with("/")) return false;
  std::string_view last = rel;
  size_t start = 0;
  // Using <= also visits the empty element after a trailing slash, so "guide/" ends on an empty
  // name without a dot and is rejected.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view elem = rel.substr(start, end - start);
    if (elem == "assets" || elem == "..") return false;
    last = elem;
    start = end + 1;
  }
  if (last.starts_with(".#")) return false;  // an editor's lock file
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = core::ASCIILower(last.substr(dot));
  if (ext == ".md" || ext == ".txt" || ext == ".html") return true;
  if (ext == ".json") {
    std::string name = core::ASCIILower(last);
    return name == "toc.json" || name.starts_with("toc-");
  }
  return false;
}

struct Watcher::Impl {
  Options opts;
  obs::Nop nop;
  obs::Observer* obs = nullptr;
  int fd = -1;
  mutable std::mutex mu;
  // Shared with the reading thread in Run and the counters Watching and Unwatched, hence the
  // mutex.
  std::map<int, std::string> paths;  // watch descriptor -> path relative to Dir ("" the root)
  int64_t unwatched = 0;
  bool limitLogged = false;
  bool rootGone = false;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  std::string abs(const std::string& rel) const {
    return rel.empty() ? opts.Dir : opts.Dir + "/" + rel;
  }

  // Watches `rel` and every directory below it, except "assets" and symbolic links. An error
  // only for the walk's own root.
  Result<void> addTree(const std::string& rel) {
    std::string path = abs(rel);
    // The root may be a symbolic link (a deployment's "current" link); nothing below it is
    // followed.
    int wd = inotify_add_watch(fd, path.c_str(), rel.empty() ? kMask & ~IN_DONT_FOLLOW : kMask);
    if (wd < 0) {
      int err = errno;
      if (rel.empty()) return Fail(core::Errorf("watch {}: {}", path, core::ErrnoText(err)));
      // A subdirectory that cannot be watched is counted and logged, and the walk goes on; only
      // the root's failure is an error.
      noteUnwatched(path, err);
      return {};
    }
    {
      std::lock_guard lock(mu);
      paths[wd] = rel;
    }
    DIR* d = opendir(path.c_str());
    if (!d) {
      int err = errno;
      if (rel.empty())
        return Fail(core::Errorf("read documentation directory: {}", core::ErrnoText(err)));
      return {};
    }
    std::vector<std::string> subdirs;
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == "assets") continue;
      // When the file system gives no type, lstat decides, and lstat does not follow links, so a
      // link to a directory is never descended.
      bool dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        dir = ::lstat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (dir) subdirs.emplace_back(name);
    }
    closedir(d);
    // Errors below the root are already recorded by noteUnwatched, so results are dropped here.
    for (const auto& s : subdirs) (void)addTree(join(rel, s));
    return {};
  }

  void noteUnwatched(const std::string& path, int err) {
    // A directory that vanished before it could be watched is not counted as unwatched.
    if (err == ENOENT || err == ENOTDIR) return;  // gone meanwhile
    {
      std::lock_guard lock(mu);
      ++unwatched;
    }
    if (opts.OnError) opts.OnError("watch");
    if (err == ENOSPC) {
      // Running out of watches (ENOSPC) is logged once per watcher, since every further directory
      // would fail the same way.
      if (!limitLogged) {
        limitLogged = true;
        core::log::Warn(
            "file watcher reached the limit of watches; raise the sysctl "
            "fs.inotify.max_user_watches",
            {{"dir", path}});
      }
      return;
    }
    core::log::Warn("file watcher could not watch a new directory",
                    {{"dir", path}, {"error", core::ErrnoText(err)}});
  }

  // Drops the watches of `rel` and its subtree (moved out of the tree or deleted).
  void dropTree(const std::string& rel) {
    std::vector<int> gone;
    {
      std::lock_guard lock(mu);
      for (auto it = paths.begin(); it != paths.end();) {
        // Matching on rel + "/" drops "guide" and "guide/x" but not "guides".
        if (it->second == rel || it->second.starts_with(rel + "/")) {
          gone.push_back(it->first);
          it = paths.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int wd : gone) inotify_rm_watch(fd, wd);
  }

  // Whether one event may change the index; adjusts the watches as directories come and go.
  bool handle(const inotify_event& ev, bool& overflow) {
    // On overflow the events in between are lost, so the caller rescans and always treats this as
    // relevant.
    if (ev.mask & IN_Q_OVERFLOW) {
      overflow = true;
      return true;
    }
    std::string dir;
    {
      std::lock_guard lock(mu);
      auto it = paths.find(ev.wd);
      if (it == paths.end()) return false;
      dir = it->second;
      // The kernel has removed this watch, so its descriptor is forgotten.
      if (ev.mask & IN_IGNORED) {
        paths.erase(it);
        return false;
      }
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      // The directory itself went: a subdirectory's removal was reported by its parent; the
      // root's ends the loop, since its watches now follow a tree that is not at Dir.
      if (dir.empty()) rootGone = true;
      return false;
    }
    // An event without a name concerns the watched directory itself, and none of those is
    // relevant.
    if (ev.len == 0) return false;
    std::string rel = join(dir, ev.name);
    if (ev.mask & IN_ISDIR) {
      if (std::string_view(ev.name) == "assets") return false;
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        (void)addTree(rel);
        return true;
      }
      if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
        dropTree(rel);
        return true;
      }
      return false;  // a directory's permissions or times
    }
    // A change to a file's attributes alone does not alter its content, so it is ignored.
    if ((ev.mask & ~IN_ISDIR) == IN_ATTRIB) return false;
    return Relevant(rel);
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() = default;

Result<std::unique_ptr<Watcher>> Watcher::New(Options opts) {
  // A zero or negative Delay is rejected, because the debounce timer would never wait.
  if (opts.Dir.empty() || opts.Delay.count() <= 0 || !opts.Trigger) {
    return Fail(Error::New("watch: Dir, Delay and Trigger are required"));
  }
  while (opts.Dir.size() > 1 && opts.Dir.back() == '/') opts.Dir.pop_back();
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->obs = impl->opts.Obs ? impl->opts.Obs : &impl->nop;
  impl->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) return Fail(core::Errorf("create file watcher: {}", core::ErrnoText(errno)));
  struct stat st {};
  if (::stat(impl->opts.Dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // stat can succeed on something that is not a directory while errno stays 0, so ENOTDIR is
    // supplied.
    int err = errno ? errno : ENOTDIR;
    return Fail(core::Errorf("read documentation directory: {}", core::ErrnoText(err)));
  }
  if (auto st2 = impl->addTree(""); !st2) return Fail(st2.error());
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

// Counts every watched directory, the root included.
int64_t Watcher::Watching() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int64_t>(impl_->paths.size());
}

int64_t Watcher::Unwatched() const {
  std::lock_guard lock(impl_->mu);
  return impl_->unwatched;
}

Result<void> Watcher::Run(const core::Context& ctx) {
  Impl& w = *impl_;
  core::Env& env = w.opts.Env ? *w.opts.Env : core::SystemEnv();
  bool armed = false;  // the timer
  core::Env::Monotonic fireAt{};
  bool pending = false;  // a change not yet handed to a run, since firstPending
  core::Env::Monotonic firstPending{};
  bool rewatch = false;
  // Trigger's retry back-off starts at Delay and doubles up to MaxBackoff.
  std::chrono::milliseconds backoff = w.opts.Delay;
  std::vector<char> buf(64 * 1024);

  // Each relevant event pushes the firing time to Delay after now, but never past MaxWait after
  // the first pending change; with Delay 1 s and MaxWait 5 s, events every half second fire 5 s
  // after the first.
  auto arm = [&] {
    auto now = env.Steady();
    if (!pending) firstPending = now;
    pending = true;
    armed = true;
    fireAt = std::min(now + w.opts.Delay, firstPending + w.opts.MaxWait);
  };

  while (!ctx.Done()) {
    // The 100 ms cap on the poll timeout lets the loop see the end of the context even when
    // nothing happens.
    int timeout = 100;
    if (armed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fireAt - env.Steady());
      // An overdue timer gives a timeout of 0, so poll returns at once.
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 100));
    }
    pollfd p{w.fd, POLLIN, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR)
      return Fail(core::Errorf("file watcher: {}", core::ErrnoText(errno)));
    if (n > 0) {
      if (p.revents & (POLLERR | POLLNVAL))
        return Fail(Error::New("file watcher: notifier closed"));
      ssize_t got;
      // The descriptor is non-blocking, so reading repeats until it returns no more events
      // (EAGAIN).
      while ((got = ::read(w.fd, buf.data(), buf.size())) > 0) {
        // The set is per read buffer, so one path reported twice in one read arms the timer once.
        std::set<std::string> seen;  // one report per path and batch (a save writes twice)
        for (char* at = buf.data(); at < buf.data() + got;) {
          auto* ev = reinterpret_cast<inotify_event*>(at);
          // Each record is the fixed header followed by `len` bytes of name.
          at += sizeof(inotify_event) + ev->len;
          bool overflow = false;
          if (!w.handle(*ev, overflow)) continue;
          if (overflow) {
            core::log::Warn("file watcher error", {{"error", "the event queue overflowed"}});
            if (w.opts.OnError) w.opts.OnError("overflow");
            rewatch = true;
            arm();
            continue;
          }
          // Keyed by watch descriptor and name, so the same name in two directories counts twice.
          std::string key = std::to_string(ev->wd) + "/" + (ev->len ? ev->name : "");
          if (!seen.insert(key).second) continue;
          w.obs->WatcherEvent();
          arm();
        }
      }
      if (got < 0 && errno != EAGAIN && errno != EINTR) {
        return Fail(core::Errorf("file watcher: {}", core::ErrnoText(errno)));
      }
      // Checked after the whole batch is read, so events read alongside the root's removal are
      // handled first.
      if (w.rootGone) {
        return Fail(
            core::Errorf("file watcher: the documentation directory {} was moved, "
                         "deleted or unmounted",
                         w.opts.Dir));
      }
    }
    // Nothing fires until the timer is armed and due; an ended context skips the trigger.
    if (!armed || env.Steady() < fireAt || ctx.Done()) continue;

    if (rewatch) {
      // Directories created while events were lost were never watched.
      rewatch = false;
      (void)w.addTree("");
    }
    // Trigger runs on this thread, so the next events are read only after it returns.
    auto st = w.opts.Trigger(ctx);
    if (st) {
      w.obs->WatcherRun();
      core::log::Info("file watcher started an index run");
      armed = false;
      pending = false;
      backoff = w.opts.Delay;
    } else if (st.error().Is(ErrBusy)) {
      // A busy indexer is retried after Delay without backing off; the change stays pending.
      fireAt = env.Steady() + w.opts.Delay;
    } else {
      core::log::Error("file watcher could not start an index run", {{"error", st.error()}});
      if (w.opts.OnError) w.opts.OnError("trigger");
      // Other errors wait the current back-off and double it, here with Delay 1 s: 1, 2, 4 seconds
      // up to MaxBackoff.
      fireAt = env.Steady() + backoff;
      backoff = std::min(backoff * 2, w.opts.MaxBackoff);
    }
  }
  // The end of the context is a normal end, not an error.
  return {};
}

}  // namespace tessary::watch
