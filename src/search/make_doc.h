// Turns a search document into the index's document: the analysed and raw terms of its text
// fields (schema.h), its keyword terms and facet values, its stored record and its body chunks
// (stored.h).
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <string>
#include <vector>

#include "search/index.h"

namespace tessary::search {

struct Prepared {
  Xapian::Document doc;
  std::vector<std::string> chunks;  // the body text
};

// Invalid UTF-8 in any field is replaced first.
Prepared makeDocument(const Doc& d);

}  // namespace tessary::search
