// The two ways HighlightHTML marks words, for tests and benchmarks that compare them.
#pragma once

#include <optional>
#include <string_view>

#include "docs/highlight.h"

namespace tessary::docs::internal {

// Marks words by parsing the fragment, changing its text nodes and serialising it again.
Highlighted HighlightParsed(std::string_view fragment, const WordTest& test, int limit);

// Marks words with one pass over HTML in the form our serialiser writes (lower-case names,
// double-quoted attribute values, only the entities it writes, a tree the parser would build
// unchanged); text escaped by core::EscapeHTML (&#34;, &#39;) is taken too. The result is the one
// HighlightParsed gives; nullopt whenever the input is not certainly in that form.
std::optional<Highlighted> HighlightSerialised(std::string_view fragment, const WordTest& test,
                                               int limit);

}  // namespace tessary::docs::internal
