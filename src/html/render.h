// The HTML5 serialiser (the WHATWG "serialising HTML fragments" algorithm).
//
// Text is escaped ("&" "<" ">" and U+00A0), attribute values are double-quoted and escaped ("&"
// "\"" "<" ">" and U+00A0); void elements (br, img, ...) have no end tag; the text inside
// script, style, xmp, iframe, noembed, noframes, plaintext (and noscript) is written as it is;
// comments and the doctype are written as "<!--text-->" and "<!DOCTYPE name>". The output of a
// tree that came from the parser parses back to the same tree.
//
// Serialising cannot fail. Safe to call from any number of threads on trees they do not change.
#pragma once

#include <string>

#include "html/dom.h"

namespace tessary::html {

// The node and its subtree as HTML. A document or fragment node writes its children.
std::string Render(const Node& node);

// The children of `node`, in order, as HTML (the node's "inner HTML").
std::string RenderChildren(const Node& node);

// Appends Render(node) to `out`.
void RenderTo(std::string& out, const Node& node);

// Escapes text for use as element content ("&amp;" "&lt;" "&gt;" "&nbsp;").
std::string EscapeText(std::string_view text);
// Escapes text for use in a double-quoted attribute value ("&amp;" "&quot;" "&lt;" "&gt;"
// "&nbsp;").
std::string EscapeAttr(std::string_view value);

}  // namespace tessary::html
