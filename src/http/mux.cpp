// The router: patterns, precedence, the routing tree and the redirects described in mux.h.
#include "http/mux.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/strings.h"
#include "core/url.h"

namespace tessary::http {
namespace {

// One path segment of a pattern. A literal has wild == false and its unescaped text in s ("/"
// for "{$}"); a wildcard has its name in s ("" for the nameless multi of a trailing slash).
struct Segment {
  std::string s;
  // `multi` is set only together with `wild` (see parsePattern).
  bool wild = false;
  bool multi = false;
};

struct Pattern {
  // The pattern text as registered, used in conflict messages and as the request's Pattern().
  std::string str;
  // Empty for a pattern without a method.
  std::string method;
  std::vector<Segment> segments;

  // Every parsed pattern has at least one segment, since its path starts with "/".
  const Segment& last() const { return segments.back(); }
};

// The relation between the sets of requests two patterns match: kMoreGeneral means the first
// matches a strict superset.
enum class Rel { kEquivalent, kMoreGeneral, kMoreSpecific, kDisjoint, kOverlaps };

Rel inverse(Rel r) {
  switch (r) {
    case Rel::kMoreGeneral:
      return Rel::kMoreSpecific;
    case Rel::kMoreSpecific:
      return Rel::kMoreGeneral;
    default:
      return r;
  }
}

// Folds the relations of the pattern's parts: disjoint absorbs everything, and general combined
// with specific becomes an overlap. "/{x}/b" against "/a/{y}" gives general, then specific, and so
// overlaps.
Rel combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::kEquivalent:
      return r2;
    case Rel::kDisjoint:
      return Rel::kDisjoint;
    case Rel::kOverlaps:
      return r2 == Rel::kDisjoint ? Rel::kDisjoint : Rel::kOverlaps;
    case Rel::kMoreGeneral:
    case Rel::kMoreSpecific:
      if (r2 == Rel::kEquivalent) return r1;
      if (r2 == inverse(r1)) return Rel::kOverlaps;
      return r2;
  }
  return Rel::kDisjoint;
}

// GET counts as more general than HEAD because a GET tree also serves HEAD requests.
Rel compareMethods(const Pattern& p1, const Pattern& p2) {
  if (p1.method == p2.method) return Rel::kEquivalent;
  if (p1.method.empty()) return Rel::kMoreGeneral;
  if (p2.method.empty()) return Rel::kMoreSpecific;
  if (p1.method == "GET" && p2.method == "HEAD") return Rel::kMoreGeneral;
  if (p2.method == "GET" && p1.method == "HEAD") return Rel::kMoreSpecific;
  return Rel::kDisjoint;
}

Rel compareSegments(const Segment& s1, const Segment& s2) {
  if (s1.multi && s2.multi) return Rel::kEquivalent;
  if (s1.multi) return Rel::kMoreGeneral;
  if (s2.multi) return Rel::kMoreSpecific;
  if (s1.wild && s2.wild) return Rel::kEquivalent;
  // A single wildcard never matches the "/" literal of "{$}", so those two are disjoint.
  if (s1.wild) return s2.s == "/" ? Rel::kDisjoint : Rel::kMoreGeneral;
  if (s2.wild) return s1.s == "/" ? Rel::kDisjoint : Rel::kMoreSpecific;
  return s1.s == s2.s ? Rel::kEquivalent : Rel::kDisjoint;
}

Rel comparePaths(const Pattern& p1, const Pattern& p2) {
  const auto& a = p1.segments;
  const auto& b = p2.segments;
  // Patterns of different lengths can only meet when one ends in a multi wildcard.
  if (a.size() != b.size() && !p1.last().multi && !p2.last().multi) return Rel::kDisjoint;
  Rel rel = Rel::kEquivalent;
  size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    rel = combine(rel, compareSegments(a[i], b[i]));
    if (rel == Rel::kDisjoint) return rel;
  }
  if (i == a.size() && i == b.size()) return rel;
  // The shorter pattern's trailing multi, already compared at its own index, also covers the
  // longer pattern's remaining segments.
  if (a.size() < b.size() && p1.last().multi) return combine(rel, Rel::kMoreGeneral);
  if (b.size() < a.size() && p2.last().multi) return combine(rel, Rel::kMoreSpecific);
  return Rel::kDisjoint;
}

// General/specific pairs are allowed and settled by precedence. "GET /a/{x}" against "/a/b" is
// specific by method but general by path, so the two overlap and conflict.
bool conflicts(const Pattern& p1, const Pattern& p2) {
  Rel mrel = compareMethods(p1, p2);
  if (mrel == Rel::kDisjoint) return false;
  Rel rel = combine(mrel, comparePaths(p1, p2));
  return rel == Rel::kEquivalent || rel == Rel::kOverlaps;
}

bool isTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool validWildcardName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Letters, '_' and any byte from 0x80 up are allowed; digits are allowed except in the first
    // position.
    bool letter = core::IsASCIIAlpha(c) || c == '_' || c >= 0x80;
    bool digit = core::IsASCIIDigit(c);
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string pathUnescape(std::string_view s) {
  auto u = core::PathUnescape(s);
  // On an invalid escape the raw text is kept, so "%zz" is matched literally.
  return u ? std::move(*u) : std::string(s);
}

// `off` is the offset reported in errors; it is moved to each segment as the path is walked.
Result<Pattern> parsePattern(std::string_view s) {
  size_t off = 0;
  auto fail = [&](std::string msg) {
    return Fail(core::Errorf("parsing {}: at offset {}: {}", core::Quote(s), off, msg));
  };
  if (s.empty()) return Fail(core::Error::New("parsing \"\": empty pattern"));
  std::string_view method, rest = s;
  // The method ends at the first space or tab, and any further blanks before the path are skipped.
  if (size_t i = s.find_first_of(" \t"); i != std::string_view::npos) {
    method = s.substr(0, i);
    rest = s.substr(i + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    off = method.size() + 1;
    if (!std::all_of(method.begin(), method.end(),
                     [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
      off = 0;
      return fail("invalid method " + core::Quote(method));
    }
  }
  Pattern p;
  p.str = std::string(s);
  p.method = std::string(method);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("host/path missing /");
  if (slash != 0) return fail("host patterns are not supported");
  // Requests are routed by their cleaned path, so this is checked only for patterns that name a
  // method other than CONNECT.
  if (!method.empty() && method != "CONNECT" && rest != CleanPath(rest)) {
    return fail("non-CONNECT pattern with unclean path can never match");
  }
  std::set<std::string, std::less<>> seen;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    off = s.size() - rest.size();
    // A trailing slash becomes a nameless multi: "/static/" yields "static" plus a multi with an
    // empty name.
    if (rest.empty()) {
      p.segments.push_back({"", true, true});
      break;
    }
    size_t i = rest.find('/');
    if (i == std::string_view::npos) i = rest.size();
    std::string_view seg = rest.substr(0, i);
    rest = rest.substr(i);
    size_t brace = seg.find('{');
    if (brace == std::string_view::npos) {
      p.segments.push_back({pathUnescape(seg), false, false});
      continue;
    }
    if (brace != 0) return fail("bad wildcard segment (must start with '{')");
    if (seg.back() != '}') return fail("bad wildcard segment (must end with '}')");
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!rest.empty()) return fail("{$} not at end");
      // Stored as the literal "/", which only firstSegment's trailing-slash key can match.
      p.segments.push_back({"/", false, false});
      break;
    }
    bool multi = core::HasSuffix(name, "...");
    if (multi) name.remove_suffix(3);
    if (multi && !rest.empty()) return fail("{...} wildcard not at end");
    if (name.empty()) return fail("empty wildcard");
    if (!validWildcardName(name)) return fail("bad wildcard name " + core::Quote(name));
    if (!seen.emplace(name).second) return fail("duplicate wildcard name " + core::Quote(name));
    p.segments.push_back({std::string(name), true, multi});
  }
  return p;
}

// A node of the routing tree: literal children by unescaped segment, one single-wildcard child,
// one multi-wildcard child.
struct Node {
  // Set only on nodes where a registered pattern ends; a multi child always has one.
  const Pattern* pattern = nullptr;
  Handler handler;
  std::unordered_map<std::string, std::unique_ptr<Node>> children;
  std::unique_ptr<Node> wild;
  std::unique_ptr<Node> multi;

  Node* child(const std::string& key) {
    auto& c = children[key];
    if (!c) c = std::make_unique<Node>();
    return c.get();
  }
  const Node* find(const std::string& key) const {
    auto it = children.find(key);
    return it == children.end() ? nullptr : it->second.get();
  }
};

// Creates one node per non-multi segment. A multi segment hangs a leaf off the current node
// instead of recursing, since it ends the pattern.
void addSegments(Node* n, const std::vector<Segment>& segs, size_t i, const Pattern* p, Handler h) {
  if (i == segs.size()) {
    n->pattern = p;
    n->handler = std::move(h);
    return;
  }
  const Segment& seg = segs[i];
  if (seg.multi) {
    n->multi = std::make_unique<Node>();
    n->multi->pattern = p;
    n->multi->handler = std::move(h);
  } else if (seg.wild) {
    if (!n->wild) n->wild = std::make_unique<Node>();
    addSegments(n->wild.get(), segs, i + 1, p, std::move(h));
  } else {
    addSegments(n->child(seg.s), segs, i + 1, p, std::move(h));
  }
}

// Splits "/seg/rest" into the unescaped first segment and "/rest"; "/" gives "/" and "".
std::pair<std::string, std::string_view> firstSegment(std::string_view path) {
  // The trailing-slash remainder has the key "/", so only a "{$}" literal matches it.
  if (path == "/") return {"/", {}};
  path.remove_prefix(1);
  size_t i = path.find('/');
  if (i == std::string_view::npos) i = path.size();
  return {pathUnescape(path.substr(0, i)), path.substr(i)};
}

// Backtracks in a fixed order: literal child, then single wildcard, then multi. The first full
// match wins, which gives literals precedence over wildcards over subtrees. Wildcard values
// collect in `matches` and are cut back to `mark` when a branch fails.
const Node* matchPath(const Node* n, std::string_view path, std::vector<std::string>& matches) {
  if (!n) return nullptr;
  // The path is used up here, so it matches only if a pattern ends at this node.
  if (path.empty()) return n->pattern ? n : nullptr;
  auto [seg, rest] = firstSegment(path);
  if (const Node* c = n->find(seg)) {
    size_t mark = matches.size();
    if (const Node* m = matchPath(c, rest, matches)) return m;
    matches.resize(mark);
  }
  // A single wildcard does not match the "/" remainder, so "/a/{x}" does not match "/a/".
  if (seg != "/" && n->wild) {
    size_t mark = matches.size();
    matches.push_back(seg);
    if (const Node* m = matchPath(n->wild.get(), rest, matches)) return m;
    matches.resize(mark);
  }
  if (const Node* c = n->multi.get()) {
    // A named multi receives the decoded rest without its leading slash: "/read/{slug...}" on
    // "/read/a/b" gives "a/b". A nameless multi records nothing.
    if (!c->pattern->last().s.empty()) matches.push_back(pathUnescape(path.substr(1)));
    return c;
  }
  return nullptr;
}

// For a subtree pattern, the match is exact only when the path ends in '/' and has one '/' per
// segment. "/static/" is exact for "GET /static/", but "/static/x" and "/static/x/" are not. A
// null node is never exact.
bool exactMatch(const Node* n, std::string_view path) {
  if (!n) return false;
  if (!n->pattern->last().multi) return true;
  if (!path.empty() && path.back() != '/') return false;
  return n->pattern->segments.size() ==
         static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

struct Mux::Impl {
  mutable std::shared_mutex mu;
  // Held through unique_ptr so Pattern addresses stay fixed as the vector grows; tree nodes keep
  // raw pointers to them.
  std::vector<std::unique_ptr<Pattern>> patterns;
  std::map<std::string, Node, std::less<>> methods;  // "" holds the patterns without method

  // Tries the request's own method tree first, then the GET tree for HEAD, then the tree of
  // patterns without a method; the first tree that matches wins.
  const Node* match(std::string_view method, std::string_view path,
                    std::vector<std::string>& matches) const {
    if (auto it = methods.find(method); it != methods.end()) {
      if (const Node* n = matchPath(&it->second, path, matches)) return n;
      matches.clear();
    }
    if (method == "HEAD") {
      if (auto it = methods.find("GET"); it != methods.end()) {
        if (const Node* n = matchPath(&it->second, path, matches)) return n;
        matches.clear();
      }
    }
    if (auto it = methods.find(""); it != methods.end()) {
      if (const Node* n = matchPath(&it->second, path, matches)) return n;
      matches.clear();
    }
    return nullptr;
  }

  void matchingMethods(std::string_view path, std::set<std::string>& out) const {
    std::vector<std::string> scratch;
    for (const auto& [method, node] : methods) {
      if (method.empty()) continue;
      scratch.clear();
      if (matchPath(&node, path, scratch)) out.insert(method);
    }
    // Reports HEAD wherever GET matches, since GET patterns answer HEAD.
    if (out.count("GET")) out.insert("HEAD");
  }
};

Mux::Mux() : impl_(std::make_unique<Impl>()) {}
Mux::~Mux() = default;

// The pattern is parsed before the lock is taken. The conflict check then compares it with every
// registered pattern under the exclusive lock.
Result<void> Mux::Register(std::string_view pattern, Handler handler) {
  auto p = parsePattern(pattern);
  if (!p) return Fail(p.error());
  if (!handler) return Fail(core::Errorf("http: nil handler for {}", core::Quote(pattern)));
  std::unique_lock lock(impl_->mu);
  for (const auto& q : impl_->patterns) {
    if (conflicts(*p, *q)) {
      return Fail(core::Errorf("pattern {} conflicts with pattern {}: both match some paths",
                               core::Quote(pattern), core::Quote(q->str)));
    }
  }
  impl_->patterns.push_back(std::make_unique<Pattern>(std::move(*p)));
  const Pattern* stored = impl_->patterns.back().get();
  // operator[] creates the tree the first time a method is seen.
  addSegments(&impl_->methods[stored->method], stored->segments, 0, stored, std::move(handler));
  return {};
}

std::vector<std::string> Mux::Patterns() const {
  std::shared_lock lock(impl_->mu);
  std::vector<std::string> out;
  out.reserve(impl_->patterns.size());
  for (const auto& p : impl_->patterns) out.push_back(p->str);
  return out;
}

void Mux::Handle(std::string_view pattern, Handler handler) {
  if (auto st = Register(pattern, std::move(handler)); !st) {
    std::fprintf(stderr, "http: Mux::Handle: %s\n", st.error().Message().c_str());
    std::abort();
  }
}

// Matching runs under a shared lock, which is released before any redirect, error reply or handler
// runs.
void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
  const std::string& escaped = r.EscapedPath();
  std::string path = CleanPath(escaped);
  std::vector<std::string> matches;
  const Node* n = nullptr;
  {
    std::shared_lock lock(impl_->mu);
    n = impl_->match(r.Method(), path, matches);
    // Redirect "/tree" to "/tree/" when only the slash form matches exactly.
    if (!exactMatch(n, path) && (path.empty() || path.back() != '/')) {
      std::vector<std::string> scratch;
      std::string slashed = path + "/";
      if (exactMatch(impl_->match(r.Method(), slashed, scratch), slashed)) {
        lock.unlock();
        // The target is rebuilt from the decoded path, cleaned and escaped again; it is not taken
        // from the cleaned escaped path.
        std::string target = core::EscapePath(CleanPath(r.Path())) + "/";
        r.SetPattern(CleanPath(r.Path()) + "/");
        if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
        Redirect(w, r, target, 301);
        return;
      }
    }
    // The escaped path was not clean, so the client is sent to the cleaned form.
    if (path != escaped) {
      lock.unlock();
      r.SetPattern(n ? n->pattern->str : "");
      std::string target = path;
      if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
      Redirect(w, r, target, 301);
      return;
    }
    if (!n) {
      std::set<std::string> allowed;
      impl_->matchingMethods(path, allowed);
      // The slash form is also checked, so "/static" with only "POST /static/" answers 405 instead
      // of 404.
      if (path.back() != '/') impl_->matchingMethods(path + "/", allowed);
      lock.unlock();
      r.SetPattern("");
      if (!allowed.empty()) {
        std::string allow;
        for (const auto& m : allowed) {
          if (!allow.empty()) allow += ", ";
          allow += m;
        }
        w.Header().Set("Allow", allow);
        Error(w, "Method Not Allowed", 405);
      } else {
        Error(w, "404 page not found", 404);
      }
      return;
    }
  }
  r.SetPattern(n->pattern->str);
  size_t i = 0;
  // Each named wildcard takes the next recorded value in order; nameless multis are skipped
  // because they record none.
  for (const Segment& seg : n->pattern->segments) {
    if (!seg.wild || seg.s.empty()) continue;
    if (i < matches.size()) r.SetPathValue(seg.s, matches[i++]);
  }
  // Runs without the lock held.
  n->handler(w, r);
}

Handler Mux::AsHandler() const {
  // Captures `this`, so the Mux must outlive the returned Handler.
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

Handler StripPrefix(std::string prefix, Handler h) {
  if (prefix.empty()) return h;
  return [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, Request& r) {
    std::string path = r.Path(), escaped = r.EscapedPath();
    // Both the decoded and the escaped path must start with the prefix, and the same byte count is
    // cut from each.
    if (!core::HasPrefix(path, prefix) || !core::HasPrefix(escaped, prefix)) {
      NotFound(w, r);
      return;
    }
    r.SetPath(path.substr(prefix.size()), escaped.substr(prefix.size()));
    h(w, r);
    // The original paths are put back once `h` returns, so outer handlers see them unchanged.
    r.SetPath(std::move(path), std::move(escaped));
  };
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  // Fast path: already clean.
  if (p[0] == '/') {
    bool clean = true;
    // The fast path checks what follows each '/' for "/", ".", "..", "./" or "../"; an already
    // clean path is returned as a copy.
    for (size_t i = 0; i < p.size() && clean; ++i) {
      if (p[i] != '/') continue;
      std::string_view rest = p.substr(i + 1);
      if (core::HasPrefix(rest, "/") || rest == "." || rest == ".." ||
          core::HasPrefix(rest, "./") || core::HasPrefix(rest, "../")) {
        clean = false;
      }
    }
    if (clean) return std::string(p);
  }
  std::string path = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  // path.Clean for a rooted path.
  std::string out = "/";
  // `r` reads from `path` while `out` is built up; `out` always starts with "/".
  size_t r = 1, n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last segment of `out` and its slash, never going above the root: "/a/b/../c"
      // gives "/a/c" and "/../x" gives "/x".
      if (out.size() > 1) {
        out.pop_back();
        while (out.size() > 1 && out.back() != '/') out.pop_back();
        if (out.size() > 1) out.pop_back();
      }
    } else {
      // Adds the separator before every segment except the first.
      if (out.size() != 1) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  // "/a/b/" keeps its slash. "/a/../" ends as "/", and "/a/.." also gives "/".
  if (path.back() == '/' && out != "/") out.push_back('/');
  return out;
}

}  // namespace tessary::http
