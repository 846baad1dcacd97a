// The OpenAPI document of the API, carried inside the program, and the documentation viewer.
//
// The build stores the document (src/api/openapi.json) as standard Base64 of its raw DEFLATE
// compression, in pieces. It is decoded once, on first use; a failure is remembered and returned
// by every GetSpec. GetSpec parses the decoded text on every call and refuses external
// references (there are no files to resolve them from). Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/response.h"

namespace tessary::api {

// The parsed OpenAPI document, or the remembered decoding error, or a parse error.
Result<nlohmann::ordered_json> GetSpec();

// Decodes Base64 text of raw DEFLATE data. Errors: "error base64 decoding spec: ...",
// "read flate: ...".
Result<std::string> decodeSpec(std::string_view encoded);
// Parses decoded document text as GetSpec does. An external reference fails with
// "path not found: <cleaned path>".
Result<nlohmann::ordered_json> parseSpec(std::string_view text);

// "GET /api/openapi.json": the document from `get` as JSON and a newline, or a 500 problem.
http::Handler openAPISpecHandler(std::function<Result<nlohmann::ordered_json>()> get);
// openAPISpecHandler(GetSpec) as a handler function.
void handleOpenAPISpec(http::ResponseWriter& w, http::Request& r);

// "GET /api/docs" (301 to "/api/docs/") and "GET /api/docs/" with the viewer's files.
void RegisterSwaggerUI(http::Mux& mux);

}  // namespace tessary::api
