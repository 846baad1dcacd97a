// Decoding of multipart/form-data bodies (RFC 7578 over RFC 2046): the text fields of a form.
//
//   auto boundary = http::MultipartBoundary(r.Header("Content-Type"));
//   core::Values fields;
//   auto st = http::ParseMultipartForm(body, *boundary, fields);   // fields in body order
//
// Decoding is bounded (kMaxMultipartParts parts, kMaxMultipartHeaderBytes of headers per part)
// and never trusts the input: anything malformed is an error value. The functions are pure and
// safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/url.h"

namespace tessary::http {

// Most parts a body may have: 1000.
inline constexpr size_t kMaxMultipartParts = 1000;
// Most bytes of header lines one part may have: 16 KiB.
inline constexpr size_t kMaxMultipartHeaderBytes = 16 << 10;

// The boundary of a multipart Content-Type value ("multipart/form-data; boundary=x", the value
// possibly quoted). Errors: "mime: no boundary" when there is none, "mime: invalid boundary" when
// it is longer than 70 characters or holds a character RFC 2046 does not allow, "mime: invalid
// media parameter" for a malformed parameter list.
Result<std::string> MultipartBoundary(std::string_view content_type);

// Appends the form fields of `body` (parts with a name and without a file name) to `out`, in body
// order; file parts are skipped. The preamble and epilogue are ignored; lines may end in CRLF or
// in LF alone. Errors begin with "multipart: ": no opening boundary, a part without its closing
// boundary, a malformed header or Content-Disposition, too many parts or header bytes.
Result<void> ParseMultipartForm(std::string_view body, std::string_view boundary,
                                core::Values& out);

}  // namespace tessary::http
