#!/bin/sh
# Fails when a C++ file of src/, tests/, bench/ or fuzz/ is not formatted as .clang-format says;
# names each such file. Run from anywhere; `make format` fixes what it reports.
set -eu
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -not -path '*/node_modules/*' -print0 |
  xargs -0 "$CLANG_FORMAT" --dry-run -Werror
