// Fault rules: requests matching a method and a path pattern (and optionally a body pattern) get a
// chosen failure instead of, or before, their normal answer, a given number of times.
const ACTIONS = new Set(['status', 'delay', 'reset', 'hang', 'truncate', 'hold', 'stall']);

export function parseRule(spec, id) {
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw new Error('fault rule must be a JSON object');
  const known = new Set(['method', 'path', 'bodyMatch', 'action', 'status', 'body', 'headers', 'retryAfter',
    'delayMs', 'times', 'skip', 'after']);
  for (const k of Object.keys(spec)) if (!known.has(k)) throw new Error(`unknown fault rule member '${k}'`);
  if (typeof spec.path !== 'string') throw new Error("fault rule needs 'path', a regular expression");
  const action = spec.action ?? (spec.status !== undefined ? 'status' : spec.delayMs !== undefined ? 'delay' : null);
  if (!ACTIONS.has(action)) throw new Error(`fault rule action must be one of ${[...ACTIONS].join(', ')}`);
  if (action === 'status' && !(Number.isInteger(spec.status) && spec.status >= 100 && spec.status <= 599)) {
    throw new Error("fault rule 'status' must be an HTTP status code");
  }
  for (const k of ['delayMs', 'times', 'skip']) {
    if (spec[k] !== undefined && !(Number.isInteger(spec[k]) && spec[k] >= 0)) {
      throw new Error(`fault rule '${k}' must be a non-negative integer`);
    }
  }
  if (spec.after !== undefined && (typeof spec.after !== 'boolean' || (spec.after && !['reset', 'hang'].includes(action)))) {
    throw new Error("fault rule 'after' must be a boolean, and true only with the actions reset and hang");
  }
  if (spec.headers !== undefined && (typeof spec.headers !== 'object' || Array.isArray(spec.headers))) {
    throw new Error("fault rule 'headers' must be an object");
  }
  let path;
  let bodyMatch;
  try {
    path = new RegExp(spec.path);
    bodyMatch = spec.bodyMatch === undefined ? null : new RegExp(spec.bodyMatch, 's');
  } catch (e) {
    throw new Error(`bad pattern in fault rule: ${e.message}`);
  }
  return {
    id, spec, action, path, bodyMatch,
    method: spec.method ? String(spec.method).toUpperCase() : null,
    remaining: spec.times ?? Infinity,
    skip: spec.skip ?? 0,
    hits: 0,
    // A hold keeps its requests waiting until it is released; released, it lets every request pass.
    released: false,
    waiting: new Set(),
  };
}

// Waits until the hold is released (true), or until the client closes the request first (false).
export function awaitRelease(rule, req) {
  return new Promise((resolve) => {
    const waiter = () => { req.socket.off('close', gone); resolve(true); };
    const gone = () => { rule.waiting.delete(waiter); resolve(false); };
    rule.waiting.add(waiter);
    req.socket.once('close', gone);
  });
}

function release(rule) {
  rule.released = true;
  const waiting = [...rule.waiting];
  rule.waiting.clear();
  for (const waiter of waiting) waiter();
}

export class FaultRules {
  constructor() {
    this.rules = [];
    this.nextId = 1;
  }

  add(spec) {
    const rule = parseRule(spec, this.nextId);
    this.nextId++;
    this.rules.push(rule);
    return rule;
  }

  // Removing a hold lets the requests it holds go on, so none is left waiting for good.
  remove(id) {
    const before = this.rules.length;
    for (const rule of this.rules) if (rule.id === id) release(rule);
    this.rules = this.rules.filter((r) => r.id !== id);
    return this.rules.length !== before;
  }

  clear() {
    for (const rule of this.rules) release(rule);
    this.rules = [];
  }

  // false when there is no hold of that id.
  release(id) {
    const rule = this.rules.find((r) => r.id === id && r.action === 'hold');
    if (!rule) return false;
    release(rule);
    return true;
  }

  // The first rule that matches and still has uses left; counts the use.
  match(method, path, bodyText) {
    for (const rule of this.rules) {
      if (rule.method && rule.method !== method) continue;
      if (!rule.path.test(path)) continue;
      if (rule.bodyMatch && !rule.bodyMatch.test(bodyText)) continue;
      if (rule.remaining <= 0 || rule.released) continue;
      if (rule.skip > 0) { rule.skip--; continue; }
      rule.remaining--;
      rule.hits++;
      return rule;
    }
    return null;
  }

  list() {
    return this.rules.map((r) => ({
      id: r.id, ...r.spec, hits: r.hits, remaining: r.remaining === Infinity ? null : r.remaining,
      ...(r.action === 'hold' ? { held: r.waiting.size, released: r.released } : {}),
    }));
  }
}
