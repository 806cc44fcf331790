// The feature-flag and telemetry endpoints: what arrived (so tests can read it) and the failure
// modes tests switch on through the settings `featureFlagsFailure` and `telemetryFailure`.
import { HttpError } from './errors.mjs';

export const FAILURE_MODES = ['status', 'slow', 'closed', 'hang'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A failure setting: null (serve normally) or {"mode":"status|slow|closed|hang","status":503,"delayMs":1000}.
export function checkFailure(value) {
  if (value === null) return true;
  if (!isObject(value) || !FAILURE_MODES.includes(value.mode)) return false;
  for (const k of Object.keys(value)) if (!['mode', 'status', 'delayMs'].includes(k)) return false;
  if (value.status !== undefined && !(Number.isInteger(value.status) && value.status >= 100 && value.status <= 599)) return false;
  if (value.delayMs !== undefined && !(Number.isInteger(value.delayMs) && value.delayMs >= 0)) return false;
  return true;
}

// Checks an upload body: {"uploadTime": integer, "protoLogs": [JSON text of an object, …]}; gives the
// logs parsed, or throws a 400.
export function parseUpload(payload) {
  const bad = (msg) => new HttpError(400, 'MALFORMED_REQUEST', msg);
  if (!isObject(payload)) throw bad('Telemetry body must be a JSON object');
  if (!Number.isInteger(payload.uploadTime)) throw bad("Telemetry body needs an integer 'uploadTime'");
  if (!Array.isArray(payload.protoLogs)) throw bad("Telemetry body needs a 'protoLogs' list");
  return payload.protoLogs.map((text, i) => {
    if (typeof text !== 'string') throw bad(`protoLogs[${i}] must be a string`);
    let log;
    try { log = JSON.parse(text); } catch (e) { throw bad(`protoLogs[${i}] is not JSON: ${e.message}`); }
    if (!isObject(log)) throw bad(`protoLogs[${i}] must hold a JSON object`);
    return log;
  });
}

export class TelemetryRecorder {
  constructor() { this.clear(); }

  clear() {
    this.batches = [];      // accepted uploads: {time, authenticated, uploadTime, logs, body}
    this.attempts = [];     // every upload that arrived: {time, authenticated, outcome}
    this.flagRequests = []; // every feature-flag GET: {time, client, version, orgId, authorized, outcome}
  }

  static bounded(list, entry) {
    list.push(entry);
    if (list.length > 1000) list.shift();
    return entry;
  }

  attempt(authenticated) {
    return TelemetryRecorder.bounded(this.attempts, { time: new Date().toISOString(), authenticated, outcome: 'pending' });
  }

  flagRequest(req, client, version) {
    return TelemetryRecorder.bounded(this.flagRequests, {
      time: new Date().toISOString(), client, version, orgId: req.headers['x-quorvantel-org-id'] ?? null,
      authorized: req.headers.authorization !== undefined, outcome: 'pending',
    });
  }

  view() {
    return { batches: this.batches, attempts: this.attempts, flagRequests: this.flagRequests };
  }
}

// Applies a failure mode to a request: returns true when the request was answered (or left
// unanswered) by it, false when it is to be served normally (after any delay).
export async function applyFailure(emu, failure, res, record) {
  if (!failure) return false;
  record.outcome = failure.mode;
  if (failure.mode === 'slow') {
    await new Promise((r) => setTimeout(r, failure.delayMs ?? 1000));
    return false;
  }
  if (failure.mode === 'closed') {
    res.socket?.resetAndDestroy();
    return true;
  }
  if (failure.mode === 'hang') {
    emu.hung.add(res);
    res.on('close', () => emu.hung.delete(res));
    return true;
  }
  const status = failure.status ?? 503;
  emu.sendJson(res, status, { error_code: 'TEMPORARILY_UNAVAILABLE', message: `Injected failure (HTTP ${status})` });
  return true;
}
