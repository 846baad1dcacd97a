/*
 * Cleans HTML against an allow-list Policy whose builder methods fill a shared Impl. Sanitize
 * parses a fragment, Impl::Clean rewrites the tree in place, the tree is serialised, and settle
 * re-sanitises the text until it stops changing. Attribute values go through Rule matchers built
 * by compileRule; URL attributes also go through CheckURL, and links then get rel and target words
 * from AddLinkAttributes. Check walks a tree without changing it and reports the first node the
 * same rules would have removed. All building calls must finish before a policy is shared; the two
 * built-in policies are constructed once, on first use.
 */
#include "html/sanitize.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cassert>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/url.h"
#include "html/parse.h"
#include "html/render.h"

namespace tessary::html {

namespace {

// A compiled attribute value rule; no pattern accepts every value, a pattern that did not
// compile accepts none.
struct Rule {
  // Shared so that one compiled pattern can back every element and attribute a single AllowAttrs
  // call names; null with broken unset means "accept any value".
  std::shared_ptr<const icu::RegexPattern> pattern;
  // Set only by compileRule when the pattern fails to compile; it overrides pattern, so the rule
  // refuses everything.
  bool broken = false;

  // The value is converted from UTF-8 and a fresh matcher is made on each call, so one Rule can be
  // used from several threads at once. Any ICU error counts as a refusal.
  bool Accepts(std::string_view value) const {
    if (broken) return false;
    if (!pattern) return true;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m) return false;
    // find searches for a match anywhere in the value, so only a pattern anchored with ^ and $
    // limits the whole value; "^[0-9]+$" refuses "12px", while "[0-9]+" would accept it.
    bool found = m->find(status);
    return U_SUCCESS(status) && found;
  }
};

// An empty pattern gives the accept-anything rule; this is how AllowAttrs({"href"}, {"a"}) keeps
// any href and leaves the checking to CheckURL.
Rule compileRule(std::string_view pattern) {
  if (pattern.empty()) return Rule{};
  UErrorCode status = U_ZERO_ERROR;
  UParseError perr;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  // The flags argument is 0, so matching is case-sensitive unless the pattern itself starts with
  // (?i).
  std::shared_ptr<const icu::RegexPattern> p(icu::RegexPattern::compile(text, 0, perr, status));
  if (U_FAILURE(status) || !p) {
    // Patterns are constants of this program: a bad one is a programming error. Fail closed.
    assert(false && "bad sanitiser pattern");
    // In builds without asserts, the broken rule still stops a bad pattern from letting values
    // through.
    return Rule{nullptr, true};
  }
  return Rule{std::move(p), false};
}

// Elements that mean something without attributes; other allowed elements left without
// attributes are unwrapped.
const std::set<std::string, std::less<>>& elementsValidWithoutAttrs() {
  // Clean consults this only for allowed elements whose attributes are all gone after
  // CleanAttributes. An allowed tag missing from the set, such as a, img or meter, is then
  // unwrapped: its children stay and its tags go.
  static const std::set<std::string, std::less<>> kSet = {
      "abbr",     "acronym",    "address",  "article", "aside",    "audio",    "b",
      "bdi",      "blockquote", "body",     "br",      "button",   "canvas",   "caption",
      "center",   "cite",       "code",     "col",     "colgroup", "datalist", "dd",
      "del",      "details",    "dfn",      "div",     "dl",       "dt",       "em",
      "fieldset", "figcaption", "figure",   "footer",  "h1",       "h2",       "h3",
      "h4",       "h5",         "h6",       "head",    "header",   "hgroup",   "hr",
      "html",     "i",          "ins",      "kbd",     "li",       "mark",     "marquee",
      "nav",      "ol",         "optgroup", "option",  "p",        "picture",  "pre",
      "q",        "rp",         "rt",       "ruby",    "s",        "samp",     "script",
      "section",  "select",     "small",    "span",    "strike",   "strong",   "style",
      "sub",      "summary",    "sup",      "svg",     "table",    "tbody",    "td",
      "textarea", "tfoot",      "th",       "thead",   "title",    "time",     "tr",
      "tt",       "u",          "ul",       "var",     "video",    "wbr"};
  return kSet;
}

// The attribute of an element that holds a URL, or "" when it has none we check.
std::string_view urlAttribute(std::string_view tag) {
  // Each tag has at most one URL attribute here, so CleanAttributes and Check run the URL rules on
  // that attribute alone. Other attributes that might hold URLs get only their pattern rules.
  if (tag == "a" || tag == "area" || tag == "base" || tag == "link") return "href";
  if (tag == "blockquote" || tag == "del" || tag == "ins" || tag == "q") return "cite";
  if (tag == "audio" || tag == "embed" || tag == "iframe" || tag == "img" || tag == "input" ||
      tag == "script" || tag == "source" || tag == "track" || tag == "video") {
    return "src";
  }
  return "";
}

bool isLinkElement(std::string_view tag) {
  return tag == "a" || tag == "area" || tag == "base" || tag == "link";
}

// A plain substring search, so a rel value that contains the letters "nofollow" anywhere counts as
// already carrying the word.
bool containsWord(std::string_view haystack, std::string_view word) {
  return haystack.find(word) != std::string_view::npos;
}

}  // namespace

// The state behind Policy: builder calls fill it, then Clean, CleanAttributes and Check only read
// it.
struct Policy::Impl {
  std::set<std::string, std::less<>> elements;
  // element -> attribute -> rules
  std::map<std::string, std::map<std::string, std::vector<Rule>, std::less<>>, std::less<>>
      element_attrs;
  std::map<std::string, std::vector<Rule>, std::less<>> global_attrs;
  // The defaults are in place before any SkipElementContent call, which can add to them but not
  // remove any.
  std::set<std::string, std::less<>> skip_content = {
      "frame",  "frameset", "iframe", "noembed", "noframes", "noscript", "nostyle",
      "object", "script",   "style",  "svg",     "template", "title"};
  // Matched by exact set lookup against the scheme that core::ReadLink reports.
  std::set<std::string, std::less<>> schemes;
  bool allow_relative = false;
  bool nofollow = false;
  bool noreferrer = false;
  bool target_blank = false;

  // The element's own rules are tried first and then the global ones; one accepting rule is
  // enough. A name with no rules in either map is refused.
  bool AttributeAccepted(std::string_view tag, const Attribute& a) const {
    if (auto e = element_attrs.find(tag); e != element_attrs.end()) {
      if (auto r = e->second.find(a.name); r != e->second.end()) {
        for (const auto& rule : r->second) {
          if (rule.Accepts(a.value)) return true;
        }
      }
    }
    if (auto r = global_attrs.find(a.name); r != global_attrs.end()) {
      for (const auto& rule : r->second) {
        if (rule.Accepts(a.value)) return true;
      }
    }
    return false;
  }

  // The URL to keep for a URL attribute, or nullopt to drop the attribute.
  // Only well-formed references are kept, judged by the scheme a browser would see.
  std::optional<core::BrowserLink> CheckURL(std::string_view value) const {
    // The kept value is u.text, the form ReadLink produces, not the raw input, so trimmed
    // surrounding white space does not reach the output.
    core::BrowserLink u = core::ReadLink(value);
    if (!u.well_formed) return std::nullopt;
    if (!u.scheme.empty()) {
      if (!schemes.contains(u.scheme)) return std::nullopt;
      return u;
    }
    // A reference without a scheme needs AllowRelativeURLs, and an empty text is refused even
    // then, so href="" is dropped.
    if (!allow_relative || u.text.empty()) return std::nullopt;
    return u;
  }

  // Filters the attributes of an allowed element and adds the link attributes.
  void CleanAttributes(Node& el) const {
    // A reference, not a copy: the tag is still read while attributes are moved out of the same
    // element.
    const std::string& tag = el.Tag();
    std::string_view url_attr = urlAttribute(tag);
    std::vector<Attribute> kept;
    bool has_href = false;
    bool external = false;
    // Attributes are moved into kept and the whole list is replaced at the end, so refused
    // attributes vanish and the survivors keep their order.
    for (auto& a : el.MutableAttrs()) {
      if (!AttributeAccepted(tag, a)) continue;
      if (!url_attr.empty() && a.name == url_attr) {
        auto u = CheckURL(a.value);
        if (!u) continue;
        a.value = std::move(u->text);
        if (a.name == "href") {
          has_href = true;
          // Only an href that passed CheckURL sets these flags, so a link whose href was dropped
          // gets no rel or target.
          external = !u->host.empty();
        }
      }
      kept.push_back(std::move(a));
    }
    // Link attributes are added only after filtering, so an author's rel or target has already
    // passed its own rule before words are appended to it.
    if (isLinkElement(tag) && has_href) AddLinkAttributes(tag, kept, external);
    el.MutableAttrs() = std::move(kept);
  }

  void AddLinkAttributes(std::string_view tag, std::vector<Attribute>& attrs, bool external) const {
    // target is forced only on a elements whose href has a host; area, link and base never get
    // one.
    bool add_target = external && target_blank && tag == "a";
    bool target_found = false;
    bool rel_found = false;
    for (auto& a : attrs) {
      if (a.name == "rel") {
        rel_found = true;
        if (nofollow && !containsWord(a.value, "nofollow")) a.value += " nofollow";
        if (noreferrer && !containsWord(a.value, "noreferrer")) a.value += " noreferrer";
      }
      if (tag == "a" && a.name == "target") {
        // An existing target="_blank" also counts as found on a link without a host, so it still
        // gets noopener.
        if (a.value == "_blank") {
          target_found = true;
        } else if (add_target) {
          a.value = "_blank";
          target_found = true;
        }
      }
    }
    // With neither flag set, no rel is created here; one may still be added below for noopener.
    if (!rel_found && (nofollow || noreferrer)) {
      std::string rel;
      if (nofollow) rel = "nofollow";
      if (noreferrer) rel += rel.empty() ? "noreferrer" : " noreferrer";
      attrs.push_back({"rel", std::move(rel)});
      rel_found = true;
    }
    if (add_target && !target_found) {
      attrs.push_back({"target", "_blank"});
      target_found = true;
    }
    // Every rel attribute on the list gets noopener, not only the first.
    if (target_found) {
      bool done = false;
      for (auto& a : attrs) {
        if (a.name == "rel") {
          if (!containsWord(a.value, "noopener")) a.value += " noopener";
          done = true;
        }
      }
      if (!done) attrs.push_back({"rel", "noopener"});
    }
  }

  bool SkipsContent(const Node& el) const { return skip_content.contains(el.Tag()); }

  // The namespace test means an SVG or MathML element is never allowed, even when its tag name was
  // listed.
  bool Allowed(const Node& el) const {
    return el.NS() == Namespace::kHTML && elements.contains(el.Tag());
  }

  // Works without recursion: work holds kept elements whose children have not yet been cleaned.
  // Each parent's children are taken out and appended back one by one as they survive. The root
  // itself is never checked, only what lies below it.
  void Clean(Node& root) const {
    std::vector<Node*> work{&root};
    // A stack, so popping from the back gives the children in document order.
    std::vector<std::unique_ptr<Node>> pending;  // reversed: the next node is at the back
    while (!work.empty()) {
      Node* parent = work.back();
      work.pop_back();
      std::vector<std::unique_ptr<Node>> kids = parent->TakeChildren();
      pending.clear();
      // Pushed in reverse so that the first child is at the back and comes out first.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(std::move(*it));
      while (!pending.empty()) {
        std::unique_ptr<Node> n = std::move(pending.back());
        pending.pop_back();
        switch (n->Type()) {
          case NodeType::kText:
            parent->AppendChild(std::move(n));
            continue;
          case NodeType::kElement:
            break;
          // Dropped along with their content; only text and elements survive.
          default:  // comments, doctypes, stray containers
            continue;
        }
        bool unwrap = false;
        if (!Allowed(*n)) {
          // A disallowed element in the skip set goes with its whole subtree. Any other disallowed
          // element is unwrapped, so <font><b>x</b></font> keeps <b>x</b> when b is allowed.
          if (SkipsContent(*n)) continue;
          unwrap = true;
        } else {
          CleanAttributes(*n);
          // Runs after CleanAttributes, so an a whose only href failed CheckURL counts as having
          // no attributes and is unwrapped.
          if (n->Attrs().empty() && !elementsValidWithoutAttrs().contains(n->Tag())) {
            unwrap = true;
          }
        }
        if (unwrap) {
          // The grandchildren go onto pending in reverse, in the unwrapped element's place. They
          // are examined next and appended to the same parent, so nested unwrapping finishes in
          // this pass.
          std::vector<std::unique_ptr<Node>> grand = n->TakeChildren();
          for (auto it = grand.rbegin(); it != grand.rend(); ++it) {
            pending.push_back(std::move(*it));
          }
          continue;
        }
        Node* added = parent->AppendChild(std::move(n));
        // A kept element with children is cleaned later from work. A childless one needs no
        // further visit.
        if (added->ChildCount() > 0) work.push_back(added);
      }
    }
  }
};

// Every Policy owns an Impl from construction on. A moved-from Policy has none, so it may only be
// assigned to or destroyed.
Policy::Policy() : impl_(std::make_unique<Impl>()) {}
Policy::~Policy() = default;
Policy::Policy(Policy&&) noexcept = default;
Policy& Policy::operator=(Policy&&) noexcept = default;

Policy& Policy::AllowElements(std::initializer_list<std::string_view> tags) {
  for (auto t : tags) impl_->elements.emplace(t);
  return *this;
}

// The same compiled rule is appended under each element and attribute pair. Rules accumulate
// across calls: a second call for the same pair adds another rule that may also accept the value.
Policy& Policy::AllowAttrs(std::initializer_list<std::string_view> attrs,
                           std::initializer_list<std::string_view> elements,
                           std::string_view pattern) {
  // Compiled once per call, outside the loops.
  Rule rule = compileRule(pattern);
  for (auto e : elements) {
    impl_->elements.emplace(e);
    auto& byAttr = impl_->element_attrs[std::string(e)];
    for (auto a : attrs) byAttr[std::string(a)].push_back(rule);
  }
  return *this;
}

Policy& Policy::AllowAttrsGlobally(std::initializer_list<std::string_view> attrs,
                                   std::string_view pattern) {
  Rule rule = compileRule(pattern);
  for (auto a : attrs) impl_->global_attrs[std::string(a)].push_back(rule);
  return *this;
}

// Stored exactly as given, without changing case.
Policy& Policy::AllowURLSchemes(std::initializer_list<std::string_view> schemes) {
  for (auto s : schemes) impl_->schemes.emplace(s);
  return *this;
}

Policy& Policy::AllowRelativeURLs(bool allow) {
  impl_->allow_relative = allow;
  return *this;
}

Policy& Policy::RequireNoFollowOnLinks(bool require) {
  impl_->nofollow = require;
  return *this;
}

Policy& Policy::RequireNoReferrerOnLinks(bool require) {
  impl_->noreferrer = require;
  return *this;
}

Policy& Policy::AddTargetBlankToFullyQualifiedLinks(bool add) {
  impl_->target_blank = add;
  return *this;
}

// Only affects elements the policy does not allow; an allowed skip-set tag is kept like any other.
Policy& Policy::SkipElementContent(std::initializer_list<std::string_view> tags) {
  for (auto t : tags) impl_->skip_content.emplace(t);
  return *this;
}

void Policy::SanitizeChildren(Node& root) const { impl_->Clean(root); }

namespace {

// One pass: parse, clean, serialise.
std::string sanitizeOnce(const Policy& policy, std::string_view html) {
  // frag is dereferenced twice, so ParseFragment yields a fallible wrapper around a pointer to the
  // fragment node. A parse failure gives "".
  auto frag = ParseFragment(html);
  if (!frag) return "";
  policy.SanitizeChildren(**frag);
  return RenderChildren(**frag);
}

// A cleaned tree can serialise to markup that parses into a different tree (unwrapping a
// foreign element can leave a div inside a p). Sanitising the output again settles it; a few
// rounds reach the fixed point, so the result is stable under sanitising.
std::string settle(const Policy& policy, std::string out) {
  // Up to four more parses. It stops at the first round that reproduces its input; if all four
  // change the text, the fourth result is returned.
  for (int round = 0; round < 4; ++round) {
    std::string again = sanitizeOnce(policy, out);
    if (again == out) break;
    out = std::move(again);
  }
  return out;
}

}  // namespace

std::string Policy::Sanitize(std::string_view html) const {
  // The first pass does the real cleaning; settle then runs further passes until the output
  // reproduces itself.
  return settle(*this, sanitizeOnce(*this, html));
}

// Skips the first parse because the caller already has a tree, but root is changed in place.
std::string Policy::SanitizeTree(Node& root) const {
  SanitizeChildren(root);
  return settle(*this, RenderChildren(root));
}

core::Result<void> Policy::Check(const Node& root) const {
  std::optional<core::Error> offence;
  // The callback's bool is a request about the node's children; text has none, and a node with an
  // offence is not descended into.
  root.Walk([&](const Node& n) {
    // Once an offence is recorded, every later node is refused, so the first offence found is the
    // one reported.
    if (offence) return false;
    // The root is accepted whatever its type, just as Clean never checks the root.
    if (&n == &root) return true;
    switch (n.Type()) {
      case NodeType::kText:
        return false;
      case NodeType::kElement:
        break;
      case NodeType::kComment:
        offence = core::Error::New("comment");
        return false;
      default:
        offence = core::Error::New("doctype or container node");
        return false;
    }
    if (!impl_->Allowed(n)) {
      offence = core::Errorf("element <{}>", n.Tag());
      return false;
    }
    std::string_view url_attr = urlAttribute(n.Tag());
    for (const auto& a : n.Attrs()) {
      bool accepted = impl_->AttributeAccepted(n.Tag(), a);
      bool has_href = n.HasAttr("href");
      // Mirrors AddLinkAttributes: rel and target that the policy could have added are accepted on
      // a, area, link or base carrying an href, even without a rule of their own.
      if (!accepted && isLinkElement(n.Tag()) && has_href) {
        // Attributes the policy adds to links.
        if (a.name == "rel") {
          accepted = true;
          std::string_view v = a.value;
          while (!v.empty()) {
            size_t sp = v.find(' ');
            std::string_view word = v.substr(0, sp);
            // Each space-separated word must be one the policy adds, so "nofollow noopener" passes
            // and "nofollow  noopener" fails: the double space yields an empty word.
            if (word != "nofollow" && word != "noreferrer" && word != "noopener") accepted = false;
            v = sp == std::string_view::npos ? std::string_view() : v.substr(sp + 1);
          }
        } else if (a.name == "target" && n.Tag() == "a") {
          // target is accepted this way only as "_blank", and only when the policy adds targets.
          accepted = impl_->target_blank && a.value == "_blank";
        }
      }
      if (!accepted) {
        offence = core::Errorf("attribute {}=\"{}\" on <{}>", a.name, a.value, n.Tag());
        return false;
      }
      if (!url_attr.empty() && a.name == url_attr) {
        auto u = impl_->CheckURL(a.value);
        // The value must already be in CheckURL's output form, so a URL that Clean would have
        // rewritten also counts as an offence.
        if (!u || u->text != a.value) {
          offence = core::Errorf("URL {}=\"{}\" on <{}>", a.name, a.value, n.Tag());
          return false;
        }
      }
    }
    return true;
  });
  if (offence) return core::Fail(*offence);
  return {};
}

namespace {

// Value patterns of the standard allow-list. "\s" is written out as ASCII white space.
constexpr std::string_view kParagraph = R"(^[\p{L}\p{N}\t\n\f\r \-_',\[\]!\./\\\(\)]*$)";
// Patterns anchored at both ends require the whole value to match; those starting with (?i) ignore
// case.
constexpr std::string_view kInteger = "^[0-9]+$";
constexpr std::string_view kNumber = R"(^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$)";
constexpr std::string_view kNumberOrPercent = "^[0-9]+[%]?$";
constexpr std::string_view kSpaceSeparatedTokens = R"(^([\t\n\f\r \p{L}\p{N}_-]+)$)";
constexpr std::string_view kISO8601 =
    R"(^[0-9]{4}(-[0-9]{2}(-[0-9]{2}([ T][0-9]{2}(:[0-9]{2}){1,2}(.[0-9]{1,6})?Z?([\+-][0-9]{2}:[0-9]{2})?)?)?)?$)";
constexpr std::string_view kDirection = "(?i)^(rtl|ltr)$";
constexpr std::string_view kImageAlign =
    "(?i)^(left|right|top|texttop|middle|absmiddle|baseline|bottom|absbottom)$";
constexpr std::string_view kCellAlign = "(?i)^(center|justify|left|right|char)$";
constexpr std::string_view kCellVerticalAlign = "(?i)^(baseline|bottom|middle|top)$";
constexpr std::string_view kListType = "(?i)^(circle|disc|square|a|A|i|I|1)$";

// Every AllowAttrs call also allows its elements, so time, bdo, meter, progress, map, area, img, q
// and the list and table tags become allowed through their attribute rules.
Policy buildUserContentPolicy() {
  Policy p;
  // Global attributes.
  p.AllowAttrsGlobally({"dir"}, kDirection);
  p.AllowAttrsGlobally({"lang"}, "[a-zA-Z]{2,20}");
  p.AllowAttrsGlobally({"id"}, R"([a-zA-Z0-9\:\-_\.]+)");
  p.AllowAttrsGlobally({"title"}, kParagraph);

  // URLs: http, https, mailto or relative, parseable; rel and target on links.
  p.AllowRelativeURLs(true);
  p.AllowURLSchemes({"mailto", "http", "https"});
  p.RequireNoFollowOnLinks(true);
  p.RequireNoReferrerOnLinks(true);
  p.AddTargetBlankToFullyQualifiedLinks(true);

  // Sections and grouping.
  p.AllowElements({"article", "aside"});
  // The alternatives include the empty string, so both a bare open and open="open" pass.
  p.AllowAttrs({"open"}, {"details"}, "(?i)^(|open)$");
  p.AllowElements({"figure", "section", "summary"});
  p.AllowElements({"h1", "h2", "h3", "h4", "h5", "h6", "hgroup"});
  p.AllowAttrs({"cite"}, {"blockquote"});
  p.AllowElements({"br", "div", "hr", "p", "span", "wbr"});

  // Links and image maps.
  p.AllowAttrs({"href"}, {"a"});
  // A map left without its name is unwrapped, since map is not among the elements that stay
  // without attributes.
  p.AllowAttrs({"name"}, {"map"}, R"(^([\p{L}\p{N}_-]+)$)");
  p.AllowAttrs({"alt"}, {"area"}, kParagraph);
  p.AllowAttrs({"coords"}, {"area"}, "^([0-9]+,)+[0-9]+$");
  p.AllowAttrs({"href"}, {"area"});
  p.AllowAttrs({"rel"}, {"area"}, kSpaceSeparatedTokens);
  p.AllowAttrs({"shape"}, {"area"}, "(?i)^(default|circle|rect|poly)$");
  p.AllowAttrs({"usemap"}, {"img"}, R"((?i)^#[\p{L}\p{N}_-]+$)");

  // Phrasing.
  p.AllowElements({"abbr", "acronym", "cite", "code", "dfn", "em", "figcaption", "mark", "s",
                   "samp", "strong", "sub", "sup", "var"});
  p.AllowAttrs({"cite"}, {"q"});
  // time stays even without datetime, because time is among the elements valid without attributes.
  p.AllowAttrs({"datetime"}, {"time"}, kISO8601);
  p.AllowElements({"b", "i", "pre", "small", "strike", "tt", "u"});
  p.AllowAttrs({"dir"}, {"bdi", "bdo"}, kDirection);
  p.AllowElements({"rp", "rt", "ruby"});
  p.AllowAttrs({"cite"}, {"del", "ins"}, kParagraph);
  p.AllowAttrs({"datetime"}, {"del", "ins"}, kISO8601);

  // Lists.
  p.AllowAttrs({"type"}, {"ol", "ul"}, kListType);
  p.AllowAttrs({"type"}, {"li"}, kListType);
  p.AllowAttrs({"value"}, {"li"}, kInteger);
  p.AllowElements({"dl", "dt", "dd"});

  // Tables.
  p.AllowAttrs({"height", "width"}, {"table"}, kNumberOrPercent);
  p.AllowAttrs({"summary"}, {"table"}, kParagraph);
  p.AllowElements({"caption"});
  p.AllowAttrs({"align"}, {"col", "colgroup"}, kCellAlign);
  p.AllowAttrs({"height", "width"}, {"col", "colgroup"}, kNumberOrPercent);
  p.AllowAttrs({"span"}, {"colgroup", "col"}, kInteger);
  p.AllowAttrs({"valign"}, {"col", "colgroup"}, kCellVerticalAlign);
  p.AllowAttrs({"align"}, {"thead", "tr"}, kCellAlign);
  p.AllowAttrs({"valign"}, {"thead", "tr"}, kCellVerticalAlign);
  p.AllowAttrs({"abbr"}, {"td", "th"}, kParagraph);
  p.AllowAttrs({"align"}, {"td", "th"}, kCellAlign);
  p.AllowAttrs({"colspan", "rowspan"}, {"td", "th"}, kInteger);
  p.AllowAttrs({"headers"}, {"td", "th"}, kSpaceSeparatedTokens);
  p.AllowAttrs({"height", "width"}, {"td", "th"}, kNumberOrPercent);
  p.AllowAttrs({"scope"}, {"td", "th"}, "(?i)^(row|col|rowgroup|colgroup)$");
  p.AllowAttrs({"valign"}, {"td", "th"}, kCellVerticalAlign);
  p.AllowAttrs({"nowrap"}, {"td", "th"}, "(?i)^(|nowrap)$");
  p.AllowAttrs({"align"}, {"tbody", "tfoot"}, kCellAlign);
  p.AllowAttrs({"valign"}, {"tbody", "tfoot"}, kCellVerticalAlign);
  p.AllowElements({"table", "tbody", "tfoot", "thead", "tr", "td", "th"});

  // Meter and progress.
  p.AllowAttrs({"value", "min", "max", "low", "high", "optimum"}, {"meter"}, kNumber);
  p.AllowAttrs({"value", "max"}, {"progress"}, kNumber);

  // Images.
  p.AllowAttrs({"align"}, {"img"}, kImageAlign);
  p.AllowAttrs({"alt"}, {"img"}, kParagraph);
  p.AllowAttrs({"height", "width"}, {"img"}, kNumberOrPercent);
  p.AllowAttrs({"src"}, {"img"});

  // Our own: the highlighter's classes and heading anchors.
  p.AllowAttrs({"class"}, {"span", "pre", "code", "div", "strong", "table", "td", "th", "tr", "p"},
               R"(^[a-zA-Z0-9_\- ]*$)");
  // The global id rule is also tried for these elements, so either rule accepting the value keeps
  // it.
  p.AllowAttrs({"id"}, {"h1", "h2", "h3", "h4", "h5", "h6", "a", "div", "span", "section"},
               R"(^[a-zA-Z0-9_.:\-]+$)");
  // Returned by move; the Impl goes along with it.
  return p;
}

Policy buildMarkOnlyPolicy() {
  // With no attribute rules at all, every attribute is dropped; mark stays bare because it is
  // valid without attributes. Every other element is unwrapped or, if in the skip set, removed
  // with its content.
  Policy p;
  p.AllowElements({"mark"});
  return p;
}

}  // namespace

const Policy& UserContentPolicy() {
  // A function-local static is constructed once, on the first call, even when several threads call
  // at once; later calls share it read-only.
  static const Policy kPolicy = buildUserContentPolicy();
  return kPolicy;
}

const Policy& MarkOnlyPolicy() {
  static const Policy kPolicy = buildMarkOnlyPolicy();
  return kPolicy;
}

}  // namespace tessary::html
