// The allow-list HTML sanitiser.
//
// A Policy names the elements and attributes that may stay; everything else goes. The input is
// parsed as a body fragment with the HTML5 parser, the tree is cleaned, and the result is
// serialised again, so what comes out is well-formed HTML whose every tag and attribute was
// checked. Text is always escaped on output.
//
//   - An element that is not allowed loses its tags but keeps its content, which is cleaned in
//     the same way; elements whose content is not for display (script, style, iframe, svg, ...,
//     see SkipElementContent) go with their content. Elements outside the HTML namespace are
//     never allowed. Comments, doctypes and processing instructions are removed.
//   - An attribute stays when a rule naming it accepts its value: the element's own rules are
//     tried first, then the global ones. A rule without a pattern accepts any value; a rule with
//     a pattern accepts a value in which the pattern finds a match (anchor it with ^ and $ to
//     require the whole value).
//   - URL attributes (href of a, area, link, base; cite of blockquote, q, del, ins; src of img
//     and the media elements) must also pass the URL rules: surrounding white space and control
//     characters are trimmed (as a browser does); a value with white space or control characters
//     inside is refused; it must parse as a URL reference (a value that does not parse cannot be
//     shown to be safe and is always removed); an absolute URL needs an allowed scheme (compared
//     case-insensitively), a relative one needs AllowRelativeURLs.
//   - Links (a, area, link, base with an href) get the rel words the policy requires, appended
//     to an allowed rel or in a new rel; an a element whose href has a host also gets
//     target="_blank" and "noopener" when AddTargetBlankToFullyQualifiedLinks is set.
//   - An allowed element left with no attributes is dropped (tags only) when it is one that
//     means nothing without them (a, img, area, map, bdo, meter, progress, ...).
//
// The output is stable: sanitising it again gives it back unchanged.
//
// A Policy is built once and then only read: Sanitize may run on any number of threads at once.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "html/dom.h"

namespace tessary::html {

class Policy {
 public:
  Policy();
  ~Policy();
  Policy(Policy&&) noexcept;
  Policy& operator=(Policy&&) noexcept;

  // ---- Building (not thread-safe; finish before sharing the policy) ----

  // Allows these HTML elements (attributes still need rules of their own).
  Policy& AllowElements(std::initializer_list<std::string_view> tags);
  // Allows the attributes on the elements (and the elements themselves). With a non-empty
  // `pattern` (an ICU regular expression) only values in which it finds a match are kept; a
  // pattern that does not compile keeps no value.
  Policy& AllowAttrs(std::initializer_list<std::string_view> attrs,
                     std::initializer_list<std::string_view> elements,
                     std::string_view pattern = "");
  // Allows the attributes on every allowed element, optionally matching `pattern`.
  Policy& AllowAttrsGlobally(std::initializer_list<std::string_view> attrs,
                             std::string_view pattern = "");
  // Schemes accepted in URL attributes ("http", "https", "mailto"). Default: none.
  Policy& AllowURLSchemes(std::initializer_list<std::string_view> schemes);
  // Accepts URL references without a scheme ("../a.md", "#top", "//host/x"). Default: false.
  Policy& AllowRelativeURLs(bool allow);
  // Adds "nofollow" / "noreferrer" to the rel of every link. Default: false.
  Policy& RequireNoFollowOnLinks(bool require);
  Policy& RequireNoReferrerOnLinks(bool require);
  // Adds target="_blank" (and "noopener" in rel) to a elements whose href has a host.
  Policy& AddTargetBlankToFullyQualifiedLinks(bool add);
  // Elements removed together with their content when they are not allowed. The default set:
  // frame, frameset, iframe, noembed, noframes, noscript, nostyle, object, script, style, svg,
  // template, title.
  Policy& SkipElementContent(std::initializer_list<std::string_view> tags);

  // ---- Using ----

  // The sanitised form of an HTML fragment. Never fails: an input the parser refuses (larger
  // than kMaxParseInput) gives "".
  std::string Sanitize(std::string_view html) const;

  // The sanitised form of the children of `root` (a tree already parsed), settled as Sanitize
  // settles it: the same result as Sanitize(RenderChildren(root)) without parsing the markup
  // again first. Cleans `root` in place.
  std::string SanitizeTree(Node& root) const;

  // Cleans the children of `root` (a fragment, document or element) in place. The tree may then
  // still serialise to markup that parses differently (a p inside a p); Sanitize handles that.
  void SanitizeChildren(Node& root) const;

  // Checks that every node below `root` is within this policy: only allowed HTML elements, only
  // attributes a rule accepts, URL attributes that pass the URL rules, no comments. Returns the
  // first offence as an error ("element <script>", "attribute onclick on <a>", ...). For tests,
  // fuzzers and assertions.
  core::Result<void> Check(const Node& root) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The policy for documentation pages: the standard allow-list for user-generated content (text,
// structure, lists, tables, links, images), class on span, pre, code, div, strong, table, td, th,
// tr and p when it is made of letters, digits, "_", "-" and spaces, id on headings, a, div, span
// and section, URLs with http, https, mailto or no scheme that parse, rel="nofollow noreferrer"
// on links and target="_blank" with "noopener" on links with a host. Built on first use; shared.
const Policy& UserContentPolicy();

// The policy for search titles and snippets: mark elements without attributes and nothing else.
const Policy& MarkOnlyPolicy();

// policy.Sanitize(html).
inline std::string Sanitize(const Policy& policy, std::string_view html) {
  return policy.Sanitize(html);
}

}  // namespace tessary::html
