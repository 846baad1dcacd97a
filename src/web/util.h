// Helpers shared by all website handlers: writing a page, answering a failure, recognising a
// partial-update request, and the return path of a login.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "core/error.h"
#include "http/request.h"
#include "http/response.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web {

// A page or fragment: writes itself to the writer, fails only when the render was cancelled.
using Component = std::function<Result<void>(views::Html&)>;

// Answers with `status` and the rendered component as "text/html; charset=utf-8", with the page
// headers (setPageHeaders). A render that
// fails after the status went out is logged ("render template" with "path" and "error") and the
// answer ends where the render stopped.
void renderStatus(http::ResponseWriter& w, const http::Request& r, int status,
                  const Component& component);

// The headers of every HTML answer: no sniffing, no framing, same-origin referrers (unless the
// handler set a Referrer-Policy of its own), the content
// security policy (kContentSecurityPolicy) and no caching (pages are private).
void setPageHeaders(http::ResponseWriter& w);

// Scripts only from this site (the partial-update library reads its configuration from a meta
// element, so no inline script is needed), styles only from this site (no style attributes),
// images from this site and data: addresses (the empty favicon), no framing, no plugins.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; object-src 'none'";

// Logs `message` at error level with "path", "method" and "error", and answers 500 with the
// message as plain text.
void serverError(http::ResponseWriter& w, const http::Request& r, std::string_view message,
                 const Error& err);

// True for a partial-update request: "HX-Request" is exactly "true" and
// "HX-History-Restore-Request" is not exactly "true".
bool isPartial(const http::Request& r);

// The return path of a login: `next` when it begins with "/", its second character, if any,
// is neither "/" nor "\", and it holds no control character or white space, neither raw nor
// percent-encoded ("%09", "%0A"; "%20" is an escaped space and stays); otherwise "/".
std::string safeNext(std::string_view next);
// safeNext(next), query-escaped ("%2F" for "/").
std::string safeNextEscaped(std::string_view next);

// The signed-in person as the app bar shows them; nullopt for nobody.
std::optional<views::NavUser> navUserFrom(const auth::User* user);

// A decimal integer of at least 1 (a run id, a page number), or `fallback` for anything else.
int64_t positiveOr(std::string_view raw, int64_t fallback);
// The decimal text of `n`.
std::string itoa(int64_t n);

// The first `n` code points of `s` (UTF-8; an invalid byte counts as one).
std::string firstCodePoints(std::string_view s, size_t n);

// All the X-Forwarded-For lines of the request as one list.
std::string forwardedFor(const http::Request& r);

// The text of a validation error without its leading "invalid input: ".
std::string invalidInputMessage(const Error& err);

}  // namespace tessary::web
