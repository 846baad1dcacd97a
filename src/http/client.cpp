/*
 * Performs HTTP requests through libcurl, using a fresh easy handle on each Do call. Three
 * callbacks share one Transfer: they append the body up to max_body_bytes, keep only the headers
 * of the last response, and abort once the context is done. The timeout is the smaller of the
 * options' timeout and the context's remaining time. Curl failures become errors prefixed with the
 * method and the quoted URL. Get, PostForm and PostJSON build a ClientRequest and call Do.
 * curl_global_init runs once per process, from the first Client constructed.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/strings.h"

namespace tessary::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared with the curl callbacks through their user pointer. It lives on Do's stack, so it
// is valid only while curl_easy_perform runs.
struct Transfer {
  const ClientOptions* options;
  const core::Context* ctx;
  ClientResponse resp;
  bool tooLarge = false;
};

// Returning a count other than len makes curl abort the transfer. tooLarge lets Do report the
// cause instead of curl's generic write error.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->resp.body.size() + len > t->options->max_body_bytes) {
    t->tooLarge = true;
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

// Blank lines and other lines without a colon, such as the one ending the header block, are
// skipped.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Without this reset, the headers of an interim or redirected response would mix with those of
    // the final one.
    t->resp.headers.Clear();  // a new response (after 100 Continue or a redirect)
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = core::TrimASCIISpace(line.substr(colon + 1));
  t->resp.headers.Add(std::string(name), std::string(value));
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which Do turns into the
  // context's error. Curl calls this only because NOPROGRESS is set to 0.
  return t->ctx->Done() ? 1 : 0;
}

// "Get", "Post": the method as client errors name it (first letter upper case, the rest lower).
std::string methodWord(std::string_view method) {
  // For example, "GET" becomes "Get" and "post" becomes "Post"; an empty method gives "".
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out.push_back(i == 0 ? core::ASCIIUpperChar(c) : core::ASCIILowerChar(c));
  }
  return out;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)) { globalInit(); }

Result<ClientResponse> Client::Do(const ClientRequest& req, const core::Context& ctx) const {
  // Every error message starts with this prefix: the method word, the quoted URL, then ": ".
  std::string prefix = methodWord(req.method) + " " + core::Quote(req.url) + ": ";
  // A context that has already ended fails before any handle is created.
  if (auto err = ctx.Err()) return Fail(core::Wrapped(prefix + err->Message(), *err));

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail(core::Error::New(prefix + "cannot create a curl handle"));
  CURL* h = curl.get();
  Transfer t{&options_, &ctx, {}, false};
  // Zeroed so that an empty first byte means curl wrote no message, and curl_easy_strerror is used
  // instead.
  char errbuf[CURL_ERROR_SIZE] = {0};

  auto timeout = options_.timeout;
  bool ctxDeadlineFirst = false;
  // With a 30 s option and a deadline 5 s away, timeout becomes 5000 ms and the deadline is blamed
  // if it fires. An option of 0 means no limit, so any deadline applies. A deadline already past
  // clamps to 1 ms, because 0 would mean no limit to curl.
  if (auto dl = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*dl - core::Context::Clock::now());
    if (left < timeout || timeout.count() <= 0) {
      timeout = std::max(left, std::chrono::milliseconds(1));
      ctxDeadlineFirst = true;
    }
  }

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // Stops curl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, both for the first request and for any redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate, decoded by curl
  // Redirects are followed only when the options ask for it, and then at most 10 times.
  if (options_.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }

  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // POST, PUT and PATCH always send a body, of length 0 when req.body is empty. Curl does not copy
  // POSTFIELDS, so req.body must outlive curl_easy_perform; it does, since req is held for the
  // whole call.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl_slist_append returns the list's head, which is new only for the first item. So the old
  // pointer is released, not freed, before the head is adopted. If the append fails, the list is
  // left as it was and that header is not sent.
  auto addHeader = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (l) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  bool hasUA = false, hasCT = false;
  for (const auto& [k, v] : req.headers) {
    if (core::EqualFoldASCII(k, "User-Agent")) hasUA = true;
    if (core::EqualFoldASCII(k, "Content-Type")) hasCT = true;
    // "Name;" is curl's form for sending a header with an empty value; "Name:" would instead
    // remove it.
    addHeader(v.empty() ? k + ";" : k + ": " + v);
  }
  if (!hasUA) addHeader("User-Agent: " + options_.user_agent);
  // An empty "Content-Type:" stops curl from adding its form content type to a body the caller did
  // not type.
  if (!hasCT && !req.body.empty()) addHeader("Content-Type:");  // no curl default form type
  // An empty Expect stops curl from sending "Expect: 100-continue" and waiting on it.
  addHeader("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The message names the context deadline when that was the smaller limit, and the client
    // timeout otherwise; both carry ErrDeadlineExceeded.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      if (ctxDeadlineFirst) {
        return Fail(core::Wrapped(prefix + "context deadline exceeded",
                                  core::Error(core::ErrDeadlineExceeded)));
      }
      return Fail(core::Wrapped(
          prefix + "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
          core::Error(core::ErrDeadlineExceeded)));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      // When the context reports no error, the abort is described as a cancellation.
      core::Error err = ctx.Err().value_or(core::Error(core::ErrCanceled));
      return Fail(core::Wrapped(prefix + err.Message(), err));
    }
    // Checked only after the timeout and abort cases, which take precedence over an over-long
    // body.
    if (t.tooLarge) return Fail(core::Error::New(prefix + "response body too large"));
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Fail(core::Error::New(prefix + text));
  }
  long status = 0;
  // The status stays 0 if curl recorded no response code.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

Result<ClientResponse> Client::Get(std::string_view url, HeaderMap headers,
                                   const core::Context& ctx) const {
  return Do({"GET", std::string(url), std::move(headers), {}}, ctx);
}

Result<ClientResponse> Client::PostForm(std::string_view url, const core::Values& form,
                                        HeaderMap headers, const core::Context& ctx) const {
  // Set replaces any Content-Type the caller passed, so the body's encoding and its declared type
  // always agree.
  headers.Set("Content-Type", "application/x-www-form-urlencoded");
  return Do({"POST", std::string(url), std::move(headers), form.Encode()}, ctx);
}

Result<ClientResponse> Client::PostJSON(std::string_view url, std::string json, HeaderMap headers,
                                        const core::Context& ctx) const {
  headers.Set("Content-Type", "application/json");
  return Do({"POST", std::string(url), std::move(headers), std::move(json)}, ctx);
}

}  // namespace tessary::http
