// Heading anchors as the Markdown ecosystem writes them, and the reading aids the HTML path adds
// to pages written by documentation generators.
//
//   HeadingSlugger s;
//   s.Reserve("intro");          // an id the page sets itself
//   s.Next("Intro")      == "intro-1"
//   s.Next("Parser directives") == "parser-directives"
//   s.Next("Parser directives") == "parser-directives-1"
//
// A slugger belongs to one rendering; it is not safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "html/dom.h"

namespace tessary::docs {

// GitHub's slug of a heading text: lower case; letters, digits, "_" and "-" kept; each space
// becomes "-"; everything else (punctuation, symbols, other white space) dropped.
std::string GitHubSlug(std::string_view text);

// Unique heading ids for one page: the slug, or the slug followed by "-1", "-2"... when it is
// already taken (by an earlier heading or an id the page sets itself). A heading whose slug is
// empty is named "section".
class HeadingSlugger {
 public:
  void Reserve(std::string_view id) { used_.emplace(id); }
  std::string Next(std::string_view text);

 private:
  std::unordered_set<std::string> used_;
};

// Reading aids for an HTML page's body, applied before sanitising:
// - every heading gets an id: its own; else the id of an empty anchor inside it (which goes);
//   else the id of the element it opens (the first thing in a section or titled block, which
//   loses it); else a GitHub slug. Headings that title an admonition box get none.
// - the generators' own permalink anchors inside headings (Sphinx "headerlink", PostgreSQL
//   "id_link") go: the reader adds its own.
// - code blocks whose class names name a language are highlighted like Markdown's fenced code;
//   blocks the generator already highlighted keep their token spans under the highlighter's
//   wrapper class; any other block stays plain.
void PrepareHTMLBody(html::Node& body);

}  // namespace tessary::docs
