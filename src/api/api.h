// The REST API under "/api/": bearer-token authenticated JSON operations (server.h), their
// contract as an OpenAPI 3.1 document at "/api/openapi.json", and the documentation viewer
// (Swagger UI) at "/api/docs/".
//
//   api::Server server(index, indexer, pages, tokens, guests, people, &metrics);
//   api::Register(mux, server, tokens);   // last, after the website's routes
//
// Only the operations pass the bearer-token check; the document and the viewer are public.
// Register decodes the embedded document once; a decoding failure is not fatal and makes
// "/api/openapi.json" answer 500.
#pragma once

#include "api/auth.h"
#include "api/openapi.h"
#include "api/routes.h"
#include "api/server.h"
#include "http/mux.h"
#include "services/tokens.h"

namespace tessary::api {

// Registers the operation routes with the bearer-token middleware (reporting to the server's
// observer) and the bad-request error handler, then the documentation routes. `server` and
// `tokens` must outlive `mux`.
void Register(http::Mux& mux, Server& server, services::TokenService& tokens);

}  // namespace tessary::api
