// The body fragment of a search hit, read from the stored record and body chunks (stored.h).
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <string>

#include "search/stored.h"
#include "search/xapian_query.h"

namespace tessary::search {

// The body fragment of hit `did`: the text around its densest run of matched word positions (the
// start of the body without any), highlighted as Fragment does (with `memo`, fragment.h); "" for
// an empty body.
std::string bodyFragment(Xapian::Database& db, Xapian::docid did, const Stored& st,
                         const Built& built, MatchMemo* memo = nullptr);

}  // namespace tessary::search
