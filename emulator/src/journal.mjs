// The request journal: every request that reached the emulator (control requests excepted), in
// arrival order, with its headers in wire order, for tests to inspect.
const MAX_ENTRIES = 20000;
const MAX_BODY = 1 << 20;

export class Journal {
  constructor() {
    this.entries = [];
    this.seq = 0;
    // The seq of the last request that arrived before the current turn of the event loop. Sockets
    // are read in no set order within a turn, so a client's close read now may have been sent before
    // a request that arrived in this same turn: it is placed after what came in earlier turns only.
    this.settledSeq = 0;
    this.settling = false;
  }

  record(req, url, body) {
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    const text = body.length > MAX_BODY ? body.subarray(0, MAX_BODY).toString('utf8') : body.toString('utf8');
    const entry = {
      seq: ++this.seq,
      time: new Date().toISOString(),
      method: req.method,
      path: url.pathname,
      query: url.search.startsWith('?') ? url.search.slice(1) : url.search,
      headers,
      body: text,
      status: null,
      endedAfter: null,
    };
    this.entries.push(entry);
    if (!this.settling) {
      this.settling = true;
      setImmediate(() => {
        this.settling = false;
        this.settledSeq = this.seq;
      });
    }
    if (this.entries.length > MAX_ENTRIES) this.entries.splice(0, this.entries.length - MAX_ENTRIES);
    return entry;
  }

  since(seq, pathPattern) {
    return this.entries.filter((e) => e.seq > seq && (!pathPattern || pathPattern.test(e.path)));
  }

  clear() {
    this.entries = [];
  }
}
