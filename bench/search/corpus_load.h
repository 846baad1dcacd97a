// Loading a docs tree into search documents for the benchmarks.
#pragma once

#include <string>
#include <vector>

#include "search/index.h"

namespace tessary::bench {

// Every page of the docs tree at `dir`, parsed and extracted as the indexer does.
std::vector<search::Doc> LoadDocs(const std::string& dir);

// Bytes on disk below `dir`.
uint64_t DirSize(const std::string& dir);

}  // namespace tessary::bench
