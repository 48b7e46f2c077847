// What the page knows, kept up to date by the event stream; pages subscribe to the parts they show.
export const terminals = new Map(); // "library/id" -> row as GET /api/v1/terminals gives it
export const jobs = new Map();      // id -> the latest we heard of the job
export const feed = [];             // newest first
export const alerts = new Map();    // kind + terminal -> alert
export const sources = new Map();   // name -> up

export const kFeedLimit = 500;
const kOfflineKeptMs = 60 * 60 * 1000;

const listeners = new Map();

export function subscribe(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
  return () => listeners.get(topic).delete(fn);
}

function notify(topic, detail) {
  for (const fn of listeners.get(topic) || []) fn(detail);
}

export const keyOf = (row) => `${row.library}/${row.id}`;

export function modelName(row) {
  return row.label || (row.model ? `KV${row.model}` : '');
}

export function terminalName(key) {
  const row = terminals.get(key);
  return row ? row.name || key : key;
}

export function setTerminals(rows) {
  terminals.clear();
  for (const row of rows) terminals.set(keyOf(row), { ...row });
  notify('terminals', null);
}

export function onTerminalEvent(data) {
  const key = keyOf(data);
  const row = terminals.get(key) || { scansToday: 0, lastScan: null, lastScanAt: null };
  Object.assign(row, {
    library: data.library, id: data.id, model: data.model, label: data.label, ip: data.ip,
    name: data.name, lastEventAt: data.at,
  });
  if (data.state === 'connected') {
    row.state = 'connected';
    row.connectedSince = data.at;
    row.offlineSince = null;
  } else {
    row.state = 'offline';
    row.offlineSince = data.at;
  }
  terminals.set(key, row);
  // Terminals gone for over an hour leave the wall, as they leave the server's list.
  for (const [other, r] of terminals)
    if (r.state === 'offline' && r.offlineSince && data.at - r.offlineSince > kOfflineKeptMs) terminals.delete(other);
  notify('terminals', key);
  pushFeed({ kind: 'terminal', key, at: data.at, state: data.state, name: data.name });
}

export function onScanEvent(data) {
  const key = keyOf(data);
  const row = terminals.get(key);
  if (row) {
    row.lastScan = { barcode: data.barcode, found: data.found, description: data.description, latencyMs: data.latencyMs, price: data.price };
    row.lastScanAt = data.at;
    row.lastEventAt = data.at;
    row.scansToday = (row.scansToday || 0) + 1;
    notify('terminals', key);
  }
  pushFeed({ kind: 'scan', key, ...data });
}

export function onJobEvent(data) {
  const job = { ...(jobs.get(data.id) || {}), ...data };
  jobs.set(data.id, job);
  notify('jobs', data.id);
}

// A job the page started: what GET /api/v1/jobs/ID said, merged with later events.
export function rememberJob(snapshot) {
  const job = { ...(jobs.get(snapshot.id) || {}), ...snapshot };
  if (!job.kind) job.kind = snapshot.action;
  if (!job.at) job.at = Date.now();
  jobs.set(snapshot.id, job);
  notify('jobs', snapshot.id);
}

export function onMemoEvent(data) {
  pushFeed({ kind: 'memo', text: data.text, at: data.at, n: data.n });
}

export function onSourceEvent(data) {
  sources.set(data.name, data.up);
  pushFeed({ kind: 'source', name: data.name, up: data.up, at: data.at });
}

export function onAlertEvent(data) {
  const id = `${data.kind}|${data.terminal || ''}`;
  if (data.cleared) alerts.delete(id);
  else alerts.set(id, data);
  notify('alerts', id);
}

function pushFeed(item) {
  feed.unshift(item);
  if (feed.length > kFeedLimit) feed.length = kFeedLimit;
  notify('feed', item);
}
