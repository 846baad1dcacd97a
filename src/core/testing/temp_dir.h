// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes. Test-only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::core::testing {

class TempDir {
 public:
  // Creates "<tmp>/<prefix>-XXXXXX"; path() is empty when that failed.
  explicit TempDir(std::string_view prefix = "tessary") {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tessary::core::testing
