// A real OpenID Connect provider (the npm package oidc-provider) for the login tests.
//
//   node provider.mjs PORT [CALLBACK_URL...]
//
// Listens on 127.0.0.1:PORT with the issuer "http://127.0.0.1:PORT" and prints "ready" on
// standard output once it accepts connections. Clients (secrets are test values only):
//   "tessary"      secret "tessary-test-secret"  client_secret_basic
//   "tessary-post" secret "tessary-test-secret"  client_secret_post
// both registered for the callback URLs given (default http://127.0.0.1:8080/oidc/callback),
// authorization code flow with PKCE required. Accounts, signed in on the development login form
// with the account id as login and any password: "admin" (group "tessary_admin") and "nogroup"
// (no group). Scopes openid, profile, email and groups; the claims email, name and groups come
// from the userinfo endpoint. Everything is in memory; the process ends when its standard input
// closes (the test that started it went away) or on SIGTERM.
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import Provider from 'oidc-provider';

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0 || port > 65535) {
  console.error('usage: node provider.mjs PORT [CALLBACK_URL...]');
  process.exit(2);
}
const callbacks = process.argv.length > 3 ? process.argv.slice(3)
  : ['http://127.0.0.1:8080/oidc/callback'];
const issuer = `http://127.0.0.1:${port}`;
const secret = 'tessary-test-secret';

const accounts = {
  admin: { email: 'admin@example.com', email_verified: true, name: 'Ada Admin', groups: ['tessary_admin'] },
  nogroup: { email: 'nogroup@example.com', email_verified: true, name: 'Nora Nogroup', groups: [] },
};

const signingKey = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });

const client = (id, method) => ({
  client_id: id,
  client_secret: secret,
  redirect_uris: callbacks,
  grant_types: ['authorization_code'],
  response_types: ['code'],
  token_endpoint_auth_method: method,
});

const provider = new Provider(issuer, {
  clients: [client('tessary', 'client_secret_basic'), client('tessary-post', 'client_secret_post')],
  async findAccount(ctx, id) {
    const account = accounts[id];
    if (!account) return undefined;
    return { accountId: id, async claims() { return { sub: id, ...account }; } };
  },
  claims: {
    openid: ['sub'],
    email: ['email', 'email_verified'],
    profile: ['name'],
    groups: ['groups'],
  },
  scopes: ['openid', 'profile', 'email', 'groups'],
  pkce: { required: () => true },
  features: { devInteractions: { enabled: true } },
  cookies: { keys: [randomBytes(32).toString('hex')] },
  jwks: { keys: [{ ...signingKey, kid: 'test-key', use: 'sig', alg: 'RS256' }] },
});

const server = provider.listen(port, '127.0.0.1', () => {
  process.stdout.write('ready\n');
});
server.on('error', (err) => {
  console.error(`listen: ${err.message}`);
  process.exit(1);
});

const stop = () => { server.close(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.stdin.on('end', stop);
process.stdin.on('error', stop);
process.stdin.resume();
