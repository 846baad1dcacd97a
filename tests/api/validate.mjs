// Validates an OpenAPI document with @apidevtools/swagger-parser (OpenAPI 3.1 schema and
// structural checks) and prints "valid" or the error.
//
//   node tests/api/validate.mjs src/api/openapi.json
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
try {
  const api = await SwaggerParser.validate(file);
  console.log(`valid: ${api.info.title} ${api.info.version} (OpenAPI ${api.openapi})`);
} catch (err) {
  console.error(`invalid: ${err.message}`);
  process.exit(1);
}
