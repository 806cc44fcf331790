// The emulator's identity side: OIDC discovery, the token endpoint (client credentials with a
// secret or a signed JWT assertion, refresh tokens, authorization codes with PKCE S256, token
// exchange of foreign-issuer JWTs), an authorize endpoint that redirects to a loopback callback, and
// an Azure-style authority (tenant redirect probe, v2.0 client credentials, v1.0 resource grant).
// Tokens it issues are accepted by the warehouse endpoints until they expire.
//
// Switches for tests (POST /_emulator/identity): short lifetimes, a wrong Content-Type on token
// responses, an error body instead of tokens, a denied or state-tampered authorize redirect, revoked
// refresh tokens. Counters of token requests per grant are read with GET /_emulator/identity.
import { createHash, createPublicKey, randomBytes, verify as verifySignature, constants } from 'node:crypto';
import { HttpError } from './errors.mjs';

export const DEFAULT_CLIENT_ID = 'emulator-client';
export const DEFAULT_CLIENT_SECRET = 'emulator-secret';
export const DEFAULT_PUBLIC_CLIENT = 'quorvantel-sql-connector';
export const DEFAULT_TENANT = 'emulator-tenant';

const GRANT_CC = 'client_credentials';
const GRANT_JWT_BEARER = 'urn:ietf:params:oauth:grant-type:jwt-bearer';
const ASSERTION_TYPE = 'urn:ietf:params:oauth:client-assertion-type:jwt-bearer';
const MANAGEMENT_RESOURCE = 'https://management.core.windows.net/';

const JWS = {
  RS256: { hash: 'sha256' }, RS384: { hash: 'sha384' }, RS512: { hash: 'sha512' },
  PS256: { hash: 'sha256', pss: 32 }, PS384: { hash: 'sha384', pss: 48 }, PS512: { hash: 'sha512', pss: 64 },
  ES256: { hash: 'sha256', curve: 'prime256v1' }, ES384: { hash: 'sha384', curve: 'secp384r1' },
};

export function defaultIdentitySettings() {
  return {
    clients: { [DEFAULT_CLIENT_ID]: DEFAULT_CLIENT_SECRET }, // client id -> secret
    jwtClients: {},              // client id -> { publicKey: PEM, kid }
    publicClients: [DEFAULT_PUBLIC_CLIENT],
    federationIssuers: [],       // "iss" values whose JWTs the token exchange accepts
    tokenLifetimeSeconds: 3600,  // expires_in of every access token issued
    omitExpiresIn: false,
    tokenContentType: 'application/json',
    tokenError: null,            // { status, body } answered by every token request instead of a token
    authorizeError: null,        // { error, error_description } sent to the callback instead of a code
    authorizeStateOverride: null, // a state other than the one requested (CSRF test)
    refreshTokensRevoked: false,
    rotateRefreshTokens: false,
    azureLoginBase: null,        // where /aad/auth redirects (default: this emulator's own URL)
  };
}

const base64url = (buf) => Buffer.from(buf).toString('base64url');
const sha256b64url = (text) => createHash('sha256').update(text).digest('base64url');
const newToken = (prefix) => `${prefix}-${randomBytes(24).toString('base64url')}`;

function oauthError(status, error, description) {
  const e = new HttpError(status, error, description);
  e.oauth = { error, error_description: description };
  return e;
}

function parseForm(body) {
  return new URLSearchParams(body.toString('utf8'));
}

function decodeJwt(text) {
  const parts = String(text).split('.');
  if (parts.length !== 3) return null;
  try {
    return {
      header: JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8')),
      claims: JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8')),
      signingInput: `${parts[0]}.${parts[1]}`,
      signature: Buffer.from(parts[2], 'base64url'),
    };
  } catch {
    return null;
  }
}

export class Identity {
  constructor(initial) {
    this.initial = { ...defaultIdentitySettings(), ...(initial ?? {}) };
    this.reset();
  }

  reset() {
    this.settings = structuredClone(this.initial);
    this.accessTokens = new Map();   // token -> { expires, kind, clientId }
    this.refreshTokens = new Map();  // token -> { clientId, scope }
    this.codes = new Map();          // code -> { clientId, redirectUri, challenge, scope, expires }
    this.usedJtis = new Set();
    this.counters = {};
  }

  update(patch) {
    if (!patch || typeof patch !== 'object' || Array.isArray(patch)) return 'identity settings must be a JSON object';
    for (const key of Object.keys(patch)) {
      if (!(key in this.settings)) return `unknown identity setting '${key}'`;
    }
    Object.assign(this.settings, patch);
    return null;
  }

  describe() {
    return { settings: this.settings, counters: this.counters, liveAccessTokens: this.accessTokens.size };
  }

  count(name) {
    this.counters[name] = (this.counters[name] ?? 0) + 1;
  }

  // A warehouse request's bearer token: one this identity side issued and that has not expired.
  acceptsAccessToken(token, kind = null) {
    const entry = this.accessTokens.get(token);
    if (!entry || entry.expires <= Date.now()) return false;
    return kind === null || entry.kind === kind;
  }

  issue(res, kind, clientId, scope, withRefresh) {
    const lifetime = this.settings.tokenLifetimeSeconds;
    const access = newToken('emu-at');
    this.accessTokens.set(access, { expires: Date.now() + lifetime * 1000, kind, clientId });
    const body = { access_token: access, token_type: 'Bearer' };
    if (!this.settings.omitExpiresIn) body.expires_in = lifetime;
    if (scope) body.scope = scope;
    if (withRefresh) {
      const refresh = newToken('emu-rt');
      this.refreshTokens.set(refresh, { clientId, scope });
      body.refresh_token = refresh;
    }
    this.sendToken(res, body);
  }

  sendToken(res, body) {
    const text = JSON.stringify(body);
    res.writeHead(200, { 'Content-Type': this.settings.tokenContentType, 'Content-Length': Buffer.byteLength(text),
      'Cache-Control': 'no-store' });
    res.end(text);
  }

  sendOAuthError(res, e) {
    const text = JSON.stringify(e.oauth);
    res.writeHead(e.status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  // Routes the identity paths; false when the path is not one of them.
  async handle(emu, req, res, url, body) {
    const p = url.pathname;
    const m = req.method;
    let g;
    try {
      if (p === '/oidc/.well-known/oauth-authorization-server' && m === 'GET') {
        this.count('discovery');
        const text = JSON.stringify({
          issuer: `${emu.baseUrl}/oidc`,
          authorization_endpoint: `${emu.baseUrl}/oidc/v1/authorize`,
          token_endpoint: `${emu.baseUrl}/oidc/v1/token`,
          jwks_uri: `${emu.baseUrl}/oidc/v1/keys`,
          grant_types_supported: [GRANT_CC, 'authorization_code', 'refresh_token', GRANT_JWT_BEARER],
          code_challenge_methods_supported: ['S256'],
        });
        res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
        return true;
      }
      if (p === '/oidc/v1/authorize' && m === 'GET') return this.authorize(res, url), true;
      if (p === '/oidc/v1/token' && m === 'POST') {
        await this.token(emu, req, res, body, `${emu.baseUrl}/oidc/v1/token`);
        return true;
      }
      if (p === '/aad/auth' && m === 'GET') {
        this.count('aad_probe');
        const base = this.settings.azureLoginBase ?? emu.baseUrl;
        res.writeHead(302, { Location: `${base}/${DEFAULT_TENANT}/oauth2/authorize?client_id=workspace` });
        res.end();
        return true;
      }
      if ((g = /^\/([^/]+)\/oauth2\/(v2\.0\/)?token$/.exec(p)) && m === 'POST') {
        await this.azureToken(req, res, body, decodeURIComponent(g[1]), g[2] !== undefined);
        return true;
      }
    } catch (e) {
      if (e.oauth) {
        this.sendOAuthError(res, e);
        return true;
      }
      throw e;
    }
    return false;
  }

  authorize(res, url) {
    this.count('authorize');
    const q = url.searchParams;
    const redirect = q.get('redirect_uri') ?? '';
    if (!/^http:\/\/(localhost|127\.0\.0\.1):\d+$/.test(redirect)) {
      throw oauthError(400, 'invalid_request', 'redirect_uri must be a loopback http URL with a port');
    }
    const clientId = q.get('client_id');
    const target = new URL(redirect);
    if (this.settings.authorizeError) {
      target.searchParams.set('error', this.settings.authorizeError.error);
      if (this.settings.authorizeError.error_description) {
        target.searchParams.set('error_description', this.settings.authorizeError.error_description);
      }
    } else {
      if (q.get('response_type') !== 'code') throw oauthError(400, 'unsupported_response_type', 'response_type must be code');
      if (!this.settings.publicClients.includes(clientId)) throw oauthError(400, 'unauthorized_client', 'unknown client');
      if (q.get('code_challenge_method') !== 'S256' || !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? '')) {
        throw oauthError(400, 'invalid_request', 'PKCE with S256 is required');
      }
      const code = newToken('emu-code');
      this.codes.set(code, { clientId, redirectUri: redirect, challenge: q.get('code_challenge'),
        scope: q.get('scope') ?? '', expires: Date.now() + 120_000 });
      target.searchParams.set('code', code);
      target.searchParams.set('state', this.settings.authorizeStateOverride ?? q.get('state') ?? '');
    }
    res.writeHead(302, { Location: target.toString() });
    res.end();
  }

  failIfSwitched() {
    const e = this.settings.tokenError;
    if (e) {
      const err = new HttpError(e.status ?? 400, 'error', 'switched');
      err.oauth = e.body ?? { error: 'invalid_request', error_description: 'token requests are switched off' };
      throw err;
    }
  }

  clientFromBasic(req) {
    const header = req.headers.authorization ?? '';
    if (!header.startsWith('Basic ')) return null;
    const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
    const colon = decoded.indexOf(':');
    if (colon < 0) return null;
    const dec = (t) => decodeURIComponent(t.replace(/\+/g, ' '));
    return { id: dec(decoded.slice(0, colon)), secret: dec(decoded.slice(colon + 1)) };
  }

  checkSecret(id, secret) {
    const expected = this.settings.clients[id];
    if (expected === undefined || expected !== secret) {
      throw oauthError(401, 'invalid_client', 'Client authentication failed');
    }
  }

  verifyAssertion(assertion, audience) {
    const jwt = decodeJwt(assertion);
    if (!jwt) throw oauthError(400, 'invalid_client', 'client_assertion is not a JWT');
    const { header, claims } = jwt;
    const client = this.settings.jwtClients[claims.iss];
    if (!client) throw oauthError(401, 'invalid_client', 'unknown client');
    const alg = JWS[header.alg];
    if (!alg || header.typ !== 'JWT') throw oauthError(400, 'invalid_client', 'unsupported assertion header');
    if (client.kid !== undefined && header.kid !== client.kid) throw oauthError(401, 'invalid_client', 'unknown key id');
    const key = createPublicKey(client.publicKey);
    if (alg.curve && key.asymmetricKeyDetails?.namedCurve !== alg.curve) {
      throw oauthError(401, 'invalid_client', 'key curve does not match the algorithm');
    }
    const options = { key };
    if (alg.curve) options.dsaEncoding = 'ieee-p1363';
    if (alg.pss) Object.assign(options, { padding: constants.RSA_PKCS1_PSS_PADDING, saltLength: alg.pss });
    if (!verifySignature(alg.hash, Buffer.from(jwt.signingInput), options, jwt.signature)) {
      throw oauthError(401, 'invalid_client', 'assertion signature does not verify');
    }
    const now = Math.floor(Date.now() / 1000);
    if (claims.sub !== claims.iss) throw oauthError(401, 'invalid_client', 'sub must equal iss');
    if (claims.aud !== audience) throw oauthError(401, 'invalid_client', 'wrong audience');
    if (!Number.isInteger(claims.exp) || !Number.isInteger(claims.iat) || claims.exp <= now || claims.exp - claims.iat > 600) {
      throw oauthError(401, 'invalid_client', 'assertion expired or too long-lived');
    }
    if (typeof claims.jti !== 'string' || this.usedJtis.has(claims.jti)) throw oauthError(401, 'invalid_client', 'jti reused');
    this.usedJtis.add(claims.jti);
    return claims.iss;
  }

  async token(emu, req, res, body, audience) {
    const form = parseForm(body);
    const grant = form.get('grant_type');
    this.count(grant === GRANT_CC && form.get('client_assertion_type') === ASSERTION_TYPE ? 'jwt_assertion'
      : grant === GRANT_JWT_BEARER ? 'token_exchange' : grant ?? 'none');
    this.failIfSwitched();
    if (grant === GRANT_CC) {
      let clientId;
      if (form.get('client_assertion_type') === ASSERTION_TYPE) {
        clientId = this.verifyAssertion(form.get('client_assertion'), audience);
      } else {
        const basic = this.clientFromBasic(req) ?? { id: form.get('client_id'), secret: form.get('client_secret') };
        this.checkSecret(basic.id, basic.secret);
        clientId = basic.id;
      }
      return this.issue(res, 'workspace', clientId, form.get('scope'), false);
    }
    if (grant === 'refresh_token') {
      const entry = this.refreshTokens.get(form.get('refresh_token') ?? '');
      if (!entry || this.settings.refreshTokensRevoked || entry.clientId !== form.get('client_id')) {
        throw oauthError(400, 'invalid_grant', 'refresh token is invalid or revoked');
      }
      if (this.settings.rotateRefreshTokens) this.refreshTokens.delete(form.get('refresh_token'));
      return this.issue(res, 'workspace', entry.clientId, entry.scope, this.settings.rotateRefreshTokens);
    }
    if (grant === 'authorization_code') {
      const code = this.codes.get(form.get('code') ?? '');
      this.codes.delete(form.get('code') ?? '');
      if (!code || code.expires <= Date.now()) throw oauthError(400, 'invalid_grant', 'unknown or expired code');
      if (code.clientId !== form.get('client_id') || code.redirectUri !== form.get('redirect_uri')) {
        throw oauthError(400, 'invalid_grant', 'client_id or redirect_uri does not match the authorization');
      }
      if (sha256b64url(form.get('code_verifier') ?? '') !== code.challenge) {
        throw oauthError(400, 'invalid_grant', 'PKCE verification failed');
      }
      return this.issue(res, 'workspace', code.clientId, code.scope, true);
    }
    if (grant === GRANT_JWT_BEARER) {
      const jwt = decodeJwt(form.get('assertion') ?? '');
      const now = Math.floor(Date.now() / 1000);
      if (!jwt || !this.settings.federationIssuers.includes(jwt.claims.iss) || (jwt.claims.exp ?? 0) <= now) {
        throw oauthError(400, 'invalid_grant', 'assertion is not from a trusted issuer');
      }
      if (form.get('scope') !== 'sql') throw oauthError(400, 'invalid_scope', 'scope must be sql');
      return this.issue(res, 'workspace', jwt.claims.sub ?? 'federated', null, false);
    }
    throw oauthError(400, 'unsupported_grant_type', `unsupported grant_type '${grant}'`);
  }

  async azureToken(req, res, body, tenant, v2) {
    const form = parseForm(body);
    this.count(v2 ? 'azure_v2' : 'azure_v1');
    this.failIfSwitched();
    if (tenant !== DEFAULT_TENANT) throw oauthError(400, 'invalid_request', `unknown tenant '${tenant}'`);
    if (form.get('grant_type') !== GRANT_CC) throw oauthError(400, 'unsupported_grant_type', 'only client_credentials');
    const basic = this.clientFromBasic(req) ?? { id: form.get('client_id'), secret: form.get('client_secret') };
    this.checkSecret(basic.id, basic.secret);
    if (v2) return this.issue(res, 'workspace', basic.id, form.get('scope'), false);
    if (form.get('resource') !== MANAGEMENT_RESOURCE) throw oauthError(400, 'invalid_resource', 'unknown resource');
    const access = newToken('emu-mgmt');
    const lifetime = this.settings.tokenLifetimeSeconds;
    this.accessTokens.set(access, { expires: Date.now() + lifetime * 1000, kind: 'management', clientId: basic.id });
    // Azure's v1.0 endpoint sends expires_in as a string.
    return this.sendToken(res, { access_token: access, token_type: 'Bearer', expires_in: String(lifetime), resource: MANAGEMENT_RESOURCE });
  }
}

// A JWT signed with HMAC, for tests of token federation (the emulator does not check its signature).
export function foreignJwt(issuer, subject, lifetimeSeconds = 3600) {
  const now = Math.floor(Date.now() / 1000);
  const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const claims = base64url(JSON.stringify({ iss: issuer, sub: subject, iat: now, exp: now + lifetimeSeconds }));
  return `${header}.${claims}.${base64url(randomBytes(32))}`;
}
