// Marking the words of a search in a rendered page.
//
// The page's HTML is parsed and only its text nodes are changed, so markup, attribute values,
// scripts and styles are never touched: every matching word becomes <mark class="hl">word</mark>.
// A word is a maximal run of Unicode letters and decimal digits ("e-mail" holds "e" and "mail",
// "x86_64" holds "x86" and "64"). Text inside script, style and existing mark elements is never
// marked. HTML in the form our serialiser writes (every cached page) is marked in one pass over
// the text, without building the tree; the result is the same. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "html/dom.h"

namespace tessary::docs {

using WordTest = std::function<bool(std::string_view word)>;

struct Highlighted {
  std::string HTML;
  int Count = 0;  // marks made
};

// Marks the words of `fragment` (HTML, parsed in a body context) that pass `test`, at most
// `limit` of them in document order. When nothing is marked the input comes back byte for byte
// with a count of 0; otherwise the fragment is serialised again.
Highlighted HighlightHTML(std::string_view fragment, const WordTest& test, int limit);

// Splits the text node `text` (which must have a parent) into text and marks for the words that
// pass `test`, making at most `max` marks, and returns the number made. The node is replaced
// (and destroyed) only when a mark is made.
int markText(html::Node& text, const WordTest& test, int max);

}  // namespace tessary::docs
