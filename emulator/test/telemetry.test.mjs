import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startEmulator } from './helpers.mjs';

const FLAG = 'quorvantel.partnerplatform.clientConfigsFeatureFlags.enableTelemetryForKernel';

let emu;
before(async () => { emu = await startEmulator(); });
after(async () => { await emu.stop(); });
beforeEach(async () => { await emu.control('POST', 'reset'); });

function upload(logs, p = '/telemetry-ext') {
  return emu.request('POST', p, { uploadTime: 1700000000000, protoLogs: logs.map((l) => JSON.stringify(l)) });
}

test('accepted uploads are recorded with their logs parsed', async () => {
  const r = await upload([{ workspace_id: 7, frontend_log_event_id: 's-1' }, { workspace_id: 7, frontend_log_event_id: 's-2' }]);
  assert.equal(r.status, 200);
  assert.equal(r.json.numProtoSuccess, 2);
  const view = await emu.control('GET', 'telemetry');
  assert.equal(view.batches.length, 1);
  assert.equal(view.batches[0].authenticated, true);
  assert.equal(view.batches[0].uploadTime, 1700000000000);
  assert.deepEqual(view.batches[0].logs.map((l) => l.frontend_log_event_id), ['s-1', 's-2']);
  assert.deepEqual(view.attempts.map((a) => a.outcome), ['accepted']);
  await emu.control('DELETE', 'telemetry');
  assert.equal((await emu.control('GET', 'telemetry')).batches.length, 0);
});

test('bodies that are not upload records are refused and not recorded as batches', async () => {
  const cases = [
    [{ protoLogs: [] }, /uploadTime/],
    [{ uploadTime: 1, protoLogs: [{ a: 1 }] }, /must be a string/],
    [{ uploadTime: 1, protoLogs: ['{broken'] }, /not JSON/],
    [{ uploadTime: 1, protoLogs: ['[1]'] }, /JSON object/],
  ];
  for (const [body, message] of cases) {
    const r = await emu.request('POST', '/telemetry-ext', body);
    assert.equal(r.status, 400);
    assert.match(r.text, message);
  }
  const view = await emu.control('GET', 'telemetry');
  assert.equal(view.batches.length, 0);
  assert.equal(view.attempts.filter((a) => a.outcome === 'rejected').length, cases.length);
});

test('the authenticated endpoint wants the token; the unauthenticated one does not', async () => {
  emu.token = 'wrong';
  assert.equal((await upload([])).status, 401);
  assert.equal((await upload([], '/telemetry-unauth')).status, 200);
  emu.token = 'dapi-emulator-token';
  const view = await emu.control('GET', 'telemetry');
  assert.deepEqual(view.batches.map((b) => b.authenticated), [false]);
});

test('telemetry failure modes: status, slow, closed and hang', async () => {
  await emu.control('POST', 'config', { telemetryFailure: { mode: 'status', status: 502 } });
  assert.equal((await upload([])).status, 502);

  await emu.control('POST', 'config', { telemetryFailure: { mode: 'slow', delayMs: 300 } });
  const started = Date.now();
  assert.equal((await upload([])).status, 200);
  assert.ok(Date.now() - started >= 250);

  await emu.control('POST', 'config', { telemetryFailure: { mode: 'closed' } });
  await assert.rejects(upload([]));

  await emu.control('POST', 'config', { telemetryFailure: { mode: 'hang' } });
  const controller = new AbortController();
  const hanging = fetch(`${emu.url}/telemetry-ext`, {
    method: 'POST', signal: controller.signal,
    headers: { Authorization: `Bearer ${emu.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ uploadTime: 1, protoLogs: [] }),
  });
  const raced = await Promise.race([hanging.then(() => 'answered', () => 'failed'), new Promise((r) => setTimeout(() => r('waiting'), 300))]);
  assert.equal(raced, 'waiting');
  controller.abort();
  await hanging.catch(() => {});

  const view = await emu.control('GET', 'telemetry');
  assert.deepEqual(view.attempts.map((a) => a.outcome), ['status', 'slow', 'closed', 'hang']);
  assert.equal(view.batches.length, 1);  // only the slow one was accepted
});

test('feature-flag requests are recorded and answered with the configured flags and ttl', async () => {
  await emu.control('POST', 'config', { featureFlags: [{ name: FLAG, value: 'false' }], featureFlagsTtlSeconds: -5 });
  const r = await emu.request('GET', '/api/2.0/connector-service/feature-flags/ODBC/1.2.3', undefined,
    { 'x-quorvantel-org-id': '42' });
  assert.equal(r.status, 200);
  assert.deepEqual(r.json, { flags: [{ name: FLAG, value: 'false' }], ttl_seconds: -5 });
  await emu.control('POST', 'config', { featureFlagsTtlSeconds: null, featureFlagsFailure: { mode: 'status', status: 404 } });
  assert.equal((await emu.request('GET', '/api/2.0/connector-service/feature-flags/ODBC/1.2.3')).status, 404);
  const { flagRequests } = await emu.control('GET', 'telemetry');
  assert.deepEqual(flagRequests.map((f) => [f.client, f.version, f.orgId, f.authorized, f.outcome]),
    [['ODBC', '1.2.3', '42', true, 'served'], ['ODBC', '1.2.3', null, true, 'status']]);
});

test('failure settings are checked and reset restores them', async () => {
  for (const bad of [{ mode: 'explode' }, { mode: 'status', status: 99 }, { mode: 'slow', delayMs: -1 }, 'hang', { mode: 'hang', x: 1 }]) {
    const r = await emu.request('POST', '/_emulator/config', { telemetryFailure: bad });
    assert.equal(r.status, 400, JSON.stringify(bad));
  }
  await emu.control('POST', 'config', { featureFlagsFailure: { mode: 'hang' } });
  await emu.control('POST', 'reset');
  assert.equal((await emu.control('GET', 'config')).featureFlagsFailure, null);
});
