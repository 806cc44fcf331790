// Command line and run-time settings of the emulator.
import { checkFailure } from './telemetry.mjs';

export const DEFAULT_TOKEN = 'dapi-emulator-token';
export const DEFAULT_WAREHOUSE_ID = 'emulator-wh';

// Settings tests may change at run time through the control API.
export function defaultSettings() {
  return {
    rowsPerChunk: 65536,        // rows per result chunk
    linksPerPage: 8,            // external links per response page
    inlineMaxBytes: 1 << 20,    // results up to this size (uncompressed IPC) come back inline
    inlineStreaming: false,     // larger results as inline chunks instead of links
    lz4: true,                  // honour result_compression LZ4_FRAME
    linkExpirySeconds: 900,     // lifetime of a presigned link
    storageHeaders: false,      // links carry http_headers the storage endpoint then requires
    omitLinks: [],              // chunk indexes left out of every link page (a server that skips chunks)
    rtSession: false,           // mark new sessions with the routed-session header
    errorShape: 'flat',         // 'flat' or 'wrapped' HTTP error bodies
    defaultWaitSeconds: 5,      // server-side wait when the request names none
    sqlStateInStatus: true,     // FAILED statuses carry sql_state (the message always names it)
    modifiedRowsInStatus: false, // DML statuses carry num_modified_rows
    featureFlags: [{ name: 'quorvantel.partnerplatform.clientConfigsFeatureFlags.enableTelemetryForKernel', value: 'true' }],
    featureFlagsTtlSeconds: 900,    // any integer, or null (sent as given)
    featureFlagsFailure: null,  // {mode: status|slow|closed|hang, status, delayMs} for the flag endpoint
    telemetryFailure: null,     // the same for the telemetry upload endpoints
    resultCache: false,         // reuse packed results of identical SELECTs (benchmarks)
    nativeMetadata: false,      // catalog statements that ask for it answer in the native catalog shape
    catalogQueryDelayMs: 0,     // every catalog statement takes at least this long (cancellable)
  };
}

const SETTING_TYPES = {
  rowsPerChunk: 'int', linksPerPage: 'int', inlineMaxBytes: 'int', inlineStreaming: 'bool', lz4: 'bool',
  linkExpirySeconds: 'number', storageHeaders: 'bool', rtSession: 'bool', errorShape: ['flat', 'wrapped'],
  defaultWaitSeconds: 'number', sqlStateInStatus: 'bool', modifiedRowsInStatus: 'bool',
  featureFlags: 'array', featureFlagsTtlSeconds: 'ttl', resultCache: 'bool', omitLinks: 'array',
  featureFlagsFailure: 'failure', telemetryFailure: 'failure', nativeMetadata: 'bool', catalogQueryDelayMs: 'int',
};

// Merges `patch` into `settings`; returns an error text for an unknown key or a wrong value.
export function applySettings(settings, patch) {
  if (!patch || typeof patch !== 'object' || Array.isArray(patch)) return 'settings must be a JSON object';
  for (const [key, value] of Object.entries(patch)) {
    const kind = SETTING_TYPES[key];
    if (!kind) return `unknown setting '${key}'`;
    const ok = Array.isArray(kind) ? kind.includes(value)
      : kind === 'int' ? Number.isInteger(value) && value >= 0
      : kind === 'number' ? typeof value === 'number' && value >= 0
      : kind === 'bool' ? typeof value === 'boolean'
      : kind === 'failure' ? checkFailure(value)
      : kind === 'ttl' ? value === null || Number.isInteger(value)
      : Array.isArray(value);
    if (!ok) return `invalid value for setting '${key}'`;
  }
  Object.assign(settings, patch);
  return null;
}

const USAGE = `usage: node server.mjs [--port P] [--token T] [--warehouse-id ID]
       [--tls-cert FILE --tls-key FILE] [--client-ca FILE] [--rows-per-chunk N] [--links-per-page N]
       [--inline-max-bytes N] [--inline-streaming] [--link-expiry-seconds N] [--no-lz4] [--rt-session]
       [--storage-headers] [--result-cache] [--no-sample-data] [--exit-on-stdin-close] [--verbose]`;

export function parseArgs(argv) {
  const opts = {
    port: 0, token: DEFAULT_TOKEN, warehouseId: DEFAULT_WAREHOUSE_ID, tlsCert: null, tlsKey: null,
    clientCa: null, sampleData: true, verbose: false, exitOnStdinClose: false, settings: defaultSettings(),
  };
  const take = (i) => {
    if (i + 1 >= argv.length) throw new Error(`missing value for ${argv[i]}\n${USAGE}`);
    return argv[i + 1];
  };
  const int = (text, name) => {
    if (!/^\d+$/.test(text)) throw new Error(`${name} needs a whole number\n${USAGE}`);
    return Number(text);
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--port': opts.port = int(take(i), a); i++; break;
      case '--token': opts.token = take(i); i++; break;
      case '--warehouse-id': opts.warehouseId = take(i); i++; break;
      case '--tls-cert': opts.tlsCert = take(i); i++; break;
      case '--tls-key': opts.tlsKey = take(i); i++; break;
      case '--client-ca': opts.clientCa = take(i); i++; break;
      case '--rows-per-chunk': opts.settings.rowsPerChunk = int(take(i), a); i++; break;
      case '--links-per-page': opts.settings.linksPerPage = int(take(i), a); i++; break;
      case '--inline-max-bytes': opts.settings.inlineMaxBytes = int(take(i), a); i++; break;
      case '--inline-streaming': opts.settings.inlineStreaming = true; break;
      case '--link-expiry-seconds': opts.settings.linkExpirySeconds = int(take(i), a); i++; break;
      case '--no-lz4': opts.settings.lz4 = false; break;
      case '--rt-session': opts.settings.rtSession = true; break;
      case '--storage-headers': opts.settings.storageHeaders = true; break;
      case '--result-cache': opts.settings.resultCache = true; break;
      case '--no-sample-data': opts.sampleData = false; break;
      case '--verbose': opts.verbose = true; break;
      case '--exit-on-stdin-close': opts.exitOnStdinClose = true; break;
      case '--help': case '-h': throw new Error(USAGE);
      default: throw new Error(`unknown option ${a}\n${USAGE}`);
    }
  }
  if (opts.port > 65535) throw new Error('--port must be at most 65535');
  if (Boolean(opts.tlsCert) !== Boolean(opts.tlsKey)) throw new Error('--tls-cert and --tls-key go together');
  if (opts.clientCa && !opts.tlsCert) throw new Error('--client-ca needs --tls-cert and --tls-key');
  return opts;
}
