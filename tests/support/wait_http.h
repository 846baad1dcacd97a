// Waiting for a server started by a test to accept requests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"

namespace tessary::testing {

// Polls `url` until it answers (any status); false after about 30 seconds.
inline bool WaitForHTTP(const std::string& url) {
  http::Client client({.timeout = std::chrono::seconds(2)});
  for (int i = 0; i < 300; ++i) {
    if (client.Get(url)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tessary::testing
