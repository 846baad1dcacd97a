// The real OpenID Connect provider for tests: oidc-provider run with node on a free loopback port
// (tests/oidc/provider.mjs, installed by scripts/install-deps.sh), and a libcurl browser that keeps
// cookies and follows redirects one hop at a time. Test-only.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "core/url.h"

namespace tessary::auth::testing {

namespace fs = std::filesystem;

// Searches PATH entries left to right and returns the first executable match; an empty entry means
// the current directory, and an unset PATH gives nullopt.
inline std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// An unset or empty TESSARY_SOURCE_DIR falls back to the current working directory.
inline fs::path sourceDir() {
  const char* dir = std::getenv("TESSARY_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::current_path();
}

// Binding to port 0 lets the kernel choose a port, read back with getsockname; 0 is returned on
// any failure, and the socket is closed before returning.
inline uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// The provider process; it ends when its standard input closes or on SIGTERM.
class NodeProvider {
 public:
  // Stop resets its descriptors and pid, so an explicit Stop followed by the destructor is
  // harmless.
  ~NodeProvider() { Stop(); }

  // "" once the provider said "ready", else why it did not start.
  std::string Start(const std::string& node, const fs::path& script, uint16_t port,
                    const std::string& callback) {
    // in carries the child's standard input, out its standard output.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return "pipe failed";
    }
    // pid_ is assigned before the check, so a failed fork leaves it negative and Stop skips kill
    // and waitpid.
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    // In the child, dup2 puts the pipe ends on descriptors 0 and 1 without O_CLOEXEC, so only they
    // survive exec; exit code 127 marks a failed exec.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string port_text = std::to_string(port);
      ::execl(node.c_str(), node.c_str(), script.c_str(), port_text.c_str(), callback.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only its own ends; closing the child's ends lets read see end of file when
    // the child exits.
    stdin_ = in[1];
    stdout_ = out[0];
    std::string seen;
    // One 30-second deadline covers all reads, however the output arrives in pieces.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("ready\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      // The poll wait is the time left, so a silent child cannot stretch the total past the
      // deadline.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return "the provider did not report ready in time";
      }
      char buf[256];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      // End of file or a read error before "ready\n" means the child exited or failed.
      if (n <= 0) return "the provider exited before it was ready";
      seen.append(buf, static_cast<size_t>(n));
    }
    return "";
  }

  // Closing stdin_ asks the provider to end; SIGTERM follows, and waitpid reaps the child so it
  // does not linger as a zombie.
  void Stop() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    stdin_ = stdout_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

struct Page {
  // Stays 0 when the transfer failed; body then holds libcurl's error text.
  long status = 0;
  std::string url;
  // The raw Location header value, possibly relative; empty when there was none.
  std::string location;
  std::string body;
};

// A browser for the flow: libcurl with its cookie engine. It follows redirects itself, one hop
// at a time, so that a test can look at (or tamper with) each address on the way.
class Browser {
 public:
  // CURLOPT_FOLLOWLOCATION is not set, so libcurl returns each redirect instead of following it;
  // NOSIGNAL keeps libcurl from using signals for timeouts.
  Browser() : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    // Each request is limited to 15 seconds.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Browser::onBody);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Browser::onHeader);
  }
  ~Browser() { curl_easy_cleanup(curl_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Both methods reuse one easy handle, so cookies from earlier answers are sent on later
  // requests.
  Page Get(const std::string& url) { return send(url, nullptr, {}); }
  Page Post(const std::string& url, const core::Values& form,
            const std::vector<std::string>& headers = {}) {
    const std::string body = form.Encode();
    return send(url, &body, headers);
  }

  // Follows redirects from `page` (each address passed through `hop` first) until an answer
  // that is not a redirect.
  Page Follow(Page page, const std::function<std::string(std::string)>& hop = {}) {
    // Stops at the first answer outside 300 to 399 or after 20 hops, returning whatever page it
    // reached.
    for (int i = 0; i < 20 && page.status >= 300 && page.status < 400; ++i) {
      std::string next = Absolute(page.url, page.location);
      if (hop) next = hop(next);
      page = Get(next);
    }
    return page;
  }

  // The value of the cookie `name` in the jar, or nullopt.
  std::optional<std::string> CookieValue(const std::string& name) {
    // libcurl lists cookies in the Netscape format: seven tab-separated fields, with the name
    // sixth and the value seventh.
    for (const auto& line : cookieLines()) {
      auto fields = split(line);
      if (fields.size() == 7 && fields[5] == name) return fields[6];
    }
    return std::nullopt;
  }
  // The Netscape line of cookie `name`.
  std::string CookieLine(const std::string& name) {
    for (const auto& line : cookieLines()) {
      auto fields = split(line);
      if (fields.size() == 7 && fields[5] == name) return line;
    }
    return "";
  }
  // Forgets the cookie `name`.
  void DropCookie(const std::string& name) {
    // The jar is snapshotted first, because "ALL" below erases every cookie.
    auto lines = cookieLines();
    // Every other cookie is then added back from its Netscape line, so only lines named `name` are
    // lost.
    curl_easy_setopt(curl_, CURLOPT_COOKIELIST, "ALL");
    for (const auto& line : lines) {
      auto fields = split(line);
      if (fields.size() == 7 && fields[5] == name) continue;
      curl_easy_setopt(curl_, CURLOPT_COOKIELIST, line.c_str());
    }
  }

  static std::string Absolute(const std::string& base, const std::string& location) {
    // Only paths starting with "/" are joined to the scheme and host of `base`; anything else,
    // including a relative path, is returned unchanged, as is the location when `base` does not
    // parse.
    if (!location.starts_with("/")) return location;
    auto u = core::URL::Parse(base);
    return u ? u->scheme + "://" + u->host + location : location;
  }

 private:
  // Options persist on the reused handle, so every call sets the method, headers and callback
  // targets anew.
  Page send(const std::string& url, const std::string* body,
            const std::vector<std::string>& headers) {
    Page page;
    page.url = url;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      // HTTPGET undoes a POST left on the handle by an earlier call.
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    // The header list lives only for this request: it is cleared from the handle before being
    // freed, so the handle never holds a freed list.
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    // Both callbacks write into this call's Page through these pointers.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &page);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &page);
    const CURLcode rc = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    // On a transport error, status stays 0 and the body carries libcurl's message.
    if (rc != CURLE_OK) {
      page.body = curl_easy_strerror(rc);
      return page;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &page.status);
    return page;
  }

  // libcurl hands over a new list, which is freed here after copying each line.
  std::vector<std::string> cookieLines() {
    std::vector<std::string> out;
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &cookies);
    for (curl_slist* c = cookies; c != nullptr; c = c->next) out.emplace_back(c->data);
    curl_slist_free_all(cookies);
    return out;
  }
  // A line with n tabs yields n + 1 fields, empty ones included.
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      out.push_back(line.substr(start, tab - start));
    }
    out.push_back(line.substr(start));
    return out;
  }

  // Returning the full size tells libcurl all data was taken; a smaller value would abort the
  // transfer.
  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    static_cast<Page*>(user)->body.append(data, size * n);
    return size * n;
  }
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    std::string_view line(data, size * n);
    // Only "Location:" and "location:" are matched; the length check requires at least one
    // character after the colon.
    if (line.size() > 9 && (line.starts_with("Location:") || line.starts_with("location:"))) {
      std::string_view v = line.substr(9);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      // Header lines end in CRLF, which is stripped together with surrounding spaces; a later
      // Location header replaces an earlier one.
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) {
        v.remove_suffix(1);
      }
      static_cast<Page*>(user)->location = std::string(v);
    }
    return size * n;
  }

  CURL* curl_;
};

// Replaces four entities, one kind per pass, starting with "&amp;"; so "&amp;quot;" becomes
// "&quot;" in the first pass and '"' in the last.
inline std::string htmlUnescape(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"},
                                 {"&#x2F;", "/"},
                                 {"&#39;", "'"},
                                 {"&quot;", "\""}}) {
    // The search resumes after the inserted text, so a replacement is not scanned again within the
    // same pass.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

}  // namespace tessary::auth::testing
