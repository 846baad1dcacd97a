// The OpenID Connect provider against a real one: the npm package oidc-provider, started with
// node on a free loopback port (tests/oidc/provider.mjs). A libcurl "browser" keeping cookies
// walks the provider's login and consent forms; OIDCProvider does discovery and the code
// exchange. Skips when node or the installed package is missing.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "auth/oidc.h"
#include "core/crypto.h"
#include "core/unicode.h"
#include "core/url.h"

namespace tessary::auth {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "tessary-test-secret";

std::optional<std::string> findOnPath(const std::string& name) {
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

fs::path sourceDir() {
  if (const char* dir = std::getenv("TESSARY_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return fs::current_path();
}

uint16_t freePort() {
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

// The provider process: started with a pipe on its standard input (it exits when that closes)
// and one on its standard output (it prints "ready").
class NodeProvider {
 public:
  ~NodeProvider() { Stop(); }

  // Empty on success, else why it did not start.
  std::string Start(const std::string& node, const fs::path& script, uint16_t port,
                    const std::string& callback) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string port_s = std::to_string(port);
      ::execl(node.c_str(), node.c_str(), script.c_str(), port_s.c_str(), callback.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("ready\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return "provider did not report ready in time";
      }
      char buf[256];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return "provider exited before it was ready";
      seen.append(buf, static_cast<size_t>(n));
    }
    return "";
  }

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
  long status = 0;
  std::string location;
  std::string body;
};

// A browser as far as the provider's pages need one: cookies kept, redirects seen one by one.
class Browser {
 public:
  Browser() : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Browser::onBody);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Browser::onHeader);
  }
  ~Browser() { curl_easy_cleanup(curl_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  Page Get(const std::string& url) { return send(url, nullptr); }
  Page Post(const std::string& url, const core::Values& form) {
    const std::string body = form.Encode();
    return send(url, &body);
  }

 private:
  Page send(const std::string& url, const std::string* body) {
    Page page;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &page);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &page);
    if (curl_easy_perform(curl_) != CURLE_OK) return page;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &page.status);
    return page;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    static_cast<Page*>(user)->body.append(data, size * n);
    return size * n;
  }
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    std::string_view line(data, size * n);
    constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size() &&
        core::EqualFold(line.substr(0, kLocation.size()), kLocation)) {
      std::string_view v = line.substr(kLocation.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) {
        v.remove_suffix(1);
      }
      static_cast<Page*>(user)->location = std::string(v);
    }
    return size * n;
  }

  CURL* curl_;
};

std::string htmlUnescape(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"},
                                 {"&#x2F;", "/"},
                                 {"&#39;", "'"},
                                 {"&quot;", "\""}}) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

class RealProviderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto node = findOnPath("node");
    const fs::path dir = sourceDir() / "tests" / "oidc";
    if (!node) {
      skip_ = "node is not installed";
      return;
    }
    if (!fs::exists(dir / "node_modules" / "oidc-provider" / "package.json")) {
      skip_ = "oidc-provider is not installed (run tests/oidc/install.sh)";
      return;
    }
    provider_ = new NodeProvider();
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freePort();
      issuer_ = "http://127.0.0.1:" + std::to_string(port_);
      callback_ = "http://127.0.0.1:" + std::to_string(freePort()) + "/oidc/callback";
      start_error_ = provider_->Start(*node, dir / "provider.mjs", port_, callback_);
      if (start_error_.empty()) return;
      provider_->Stop();
    }
  }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(start_error_, "");
  }

  Result<std::unique_ptr<OIDCProvider>> New(const std::string& client_id) {
    return NewOIDCProvider(core::Context::Background(), issuer_, client_id, kSecret, callback_);
  }

  // Walks from the authorisation URL through login and consent to our callback, signing in as
  // `login`; returns the callback's query.
  core::Values Authorize(const std::string& auth_url, const std::string& login) {
    Browser browser;
    std::string url = auth_url;
    for (int step = 0; step < 12; ++step) {
      if (url.starts_with(callback_)) {
        auto q = core::ParseQuery(url.substr(url.find('?') + 1));
        EXPECT_TRUE(q.has_value());
        return q.value_or(core::Values{});
      }
      Page page = browser.Get(url);
      if (page.status >= 300 && page.status < 400) {
        url = page.location.starts_with("/") ? issuer_ + page.location : page.location;
        continue;
      }
      EXPECT_EQ(page.status, 200) << url << "\n" << page.body;
      if (page.status != 200) break;
      // A login or consent form: post it as a person would.
      std::smatch action, prompt;
      if (!std::regex_search(page.body, action, std::regex(R"re(<form[^>]*action="([^"]+)")re")) ||
          !std::regex_search(page.body, prompt,
                             std::regex(R"re(name="prompt" value="([a-z]+)")re"))) {
        ADD_FAILURE() << "no form on " << url << "\n" << page.body;
        break;
      }
      core::Values form{{"prompt", prompt[1]}};
      if (prompt[1] == "login") {
        form.Add("login", login);
        form.Add("password", "any password");
      }
      Page answer = browser.Post(htmlUnescape(action[1]), form);
      if (answer.status < 300 || answer.status >= 400) {
        ADD_FAILURE() << "form post answered " << answer.status << "\n" << answer.body;
        break;
      }
      url = answer.location.starts_with("/") ? issuer_ + answer.location : answer.location;
    }
    ADD_FAILURE() << "never reached the callback";
    return {};
  }

  static inline NodeProvider* provider_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
  static inline uint16_t port_ = 0;
  static inline std::string issuer_;
  static inline std::string callback_;
};

const std::string kVerifier = core::Base64URLEncode(std::string(32, '\x5a'));

TEST_F(RealProviderTest, AdminLogsInWithGroupsFromUserinfo) {
  auto p = New("tessary");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const std::string state = core::HexEncode(core::RandomBytes(16).value());
  const core::Values callback = Authorize((*p)->AuthCodeURL(state, kVerifier), "admin");
  ASSERT_EQ(callback.Get("state"), state);
  ASSERT_FALSE(callback.Get("code").empty()) << callback.Encode();

  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(*user, (User{.Sub = "admin",
                         .Email = "admin@example.com",
                         .DisplayName = "Ada Admin",
                         .Groups = {"tessary_admin"},
                         .Guest = false}));
  EXPECT_TRUE(user->IsAdmin());

  // A code is good once.
  auto again = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Message().starts_with("exchange oidc code: oauth2: \"invalid_grant\""))
      << again.error().Message();
}

TEST_F(RealProviderTest, FormClientAuthenticationAndUserWithoutGroups) {
  auto p = New("tessary-post");  // accepts client_secret_post only
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const core::Values callback = Authorize((*p)->AuthCodeURL("s1", kVerifier), "nogroup");
  ASSERT_EQ(callback.Get("state"), "s1");
  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->Sub, "nogroup");
  EXPECT_EQ(user->DisplayName, "Nora Nogroup");
  EXPECT_TRUE(user->Groups.empty());
  EXPECT_FALSE(user->Authorized());
}

TEST_F(RealProviderTest, WrongVerifierIsRefused) {
  auto p = New("tessary");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const core::Values callback = Authorize((*p)->AuthCodeURL("s2", kVerifier), "admin");
  const std::string other = core::Base64URLEncode(std::string(32, '\x11'));
  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), other);
  ASSERT_FALSE(user.has_value());
  EXPECT_TRUE(user.error().Message().starts_with("exchange oidc code: oauth2: \"invalid_grant\""))
      << user.error().Message();
}

TEST_F(RealProviderTest, DiscoveryRefusesAnotherIssuer) {
  auto p =
      NewOIDCProvider(core::Context::Background(), issuer_ + "/", "tessary", kSecret, callback_);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Message().starts_with(
      "discover oidc provider: oidc: issuer did not match the issuer returned by provider"))
      << p.error().Message();
}

}  // namespace
}  // namespace tessary::auth
