#include "api/api.h"

namespace tessary::api {

void Register(http::Mux& mux, Server& server, services::TokenService& tokens) {
  (void)GetSpec();  // decodes the embedded document now; a failure is remembered
  HandlerWithOptions(server, "", mux, {BearerAuthMiddleware(server.Observer(), tokens)},
                     badRequestHandler);
  mux.Handle("GET /api/openapi.json", handleOpenAPISpec);
  RegisterSwaggerUI(mux);
}

}  // namespace tessary::api
