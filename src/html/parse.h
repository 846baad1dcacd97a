// The HTML5 parser: builds a Node tree with the WHATWG parsing algorithm (gumbo).
//
// Malformed markup is never an error: it is repaired as a browser would repair it. The only
// failures are inputs the parser cannot take (larger than kMaxParseInput) or an internal failure
// of the parser. Safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "html/dom.h"

namespace tessary::html {

// Inputs above this size (bytes) are refused: the parser indexes its input with 32-bit offsets.
inline constexpr size_t kMaxParseInput = size_t{1} << 30;

// Parses a whole document. The result is a kDocument node holding the doctype (when there is
// one), comments outside the root, and the html element with its head and body, which the
// parser always supplies.
core::Result<std::unique_ptr<Node>> ParseDocument(std::string_view html);

// Parses `html` as the content of a body element (the fragment parsing algorithm with a body
// context). The result is a kFragment node whose children are the parsed nodes, in order.
core::Result<std::unique_ptr<Node>> ParseFragment(std::string_view html);

}  // namespace tessary::html
