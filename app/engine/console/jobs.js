// Jobs: starting them, following them from the event stream, cancelling them, and the Jobs page.
import { api } from './api.js';
import { el, clear, setText, frameBatcher, formatTime } from './dom.js';
import { t } from './texts.js';
import * as store from './store.js';

const kFinished = new Set(['done', 'failed', 'cancelled']);
export const isFinished = (job) => kFinished.has(job.state);

// What the job's start answer cannot carry (error, failed terminals, result) is read once at its end.
const detailsRead = new Set();
store.subscribe('jobs', (id) => {
  const job = store.jobs.get(id);
  if (!job || !isFinished(job) || detailsRead.has(id)) return;
  detailsRead.add(id);
  api('GET', `/api/v1/jobs/${id}`).then((snapshot) => store.rememberJob(snapshot)).catch(() => {});
});

// Starts a job through any route answering 202 {"job"}; returns its id once the page knows it.
export async function startJob(method, path, body) {
  const answer = await api(method, path, body);
  if (answer && answer.job) {
    await follow(answer.job);
    return answer.job;
  }
  if (answer && Array.isArray(answer.jobs)) {
    for (const entry of answer.jobs) await follow(entry.job);
    return answer.jobs.map((entry) => entry.job);
  }
  return null;
}

async function follow(id) {
  try {
    store.rememberJob(await api('GET', `/api/v1/jobs/${id}`));
  } catch {
    store.rememberJob({ id, state: 'queued' });
  }
}

export function whenFinished(id) {
  return new Promise((resolve) => {
    const check = () => {
      const job = store.jobs.get(id);
      if (job && isFinished(job) && detailsRead.has(id) && job.error !== undefined) {
        unsubscribe();
        resolve(job);
      }
    };
    const unsubscribe = store.subscribe('jobs', check);
    check();
  });
}

export async function cancelJob(id) {
  try {
    store.rememberJob(await api('DELETE', `/api/v1/jobs/${id}`));
  } catch (error) {
    store.rememberJob({ id, error: error.message });
  }
}

export function progressOf(job) {
  if (job.state === 'done') return 100;
  if (typeof job.progress === 'number') return Math.max(0, Math.min(100, job.progress));
  if (job.totalBytes) return Math.round((100 * (job.bytes || 0)) / job.totalBytes);
  if (job.total) return Math.round((100 * (job.done || 0)) / job.total);
  return 0;
}

export function resultText(job) {
  const parts = [];
  if (job.error) parts.push(job.error);
  if (Array.isArray(job.failed) && job.failed.length) parts.push(`${t('failures')}: ${job.failed.join(', ')}`);
  if (job.result && typeof job.result === 'object' && Object.keys(job.result).length)
    parts.push(JSON.stringify(job.result));
  else if (typeof job.result === 'string' && job.result) parts.push(job.result);
  return parts.join(' · ');
}

// One row per job: used by the Jobs page and by the Send page for the jobs it started.
export function jobRow(job) {
  const bar = el('progress', { max: 100, value: progressOf(job) });
  const cancel = el('button', { type: 'button', class: 'small', text: t('cancel'), 'data-job': job.id,
    onclick: () => cancelJob(job.id) });
  const row = el('tr', { 'data-job': job.id },
    el('td', { text: job.id }), el('td', { class: 'kind' }), el('td', { class: 'term' }),
    el('td', { class: 'state' }), el('td', {}, bar, el('span', { class: 'count' })),
    el('td', { class: 'result' }), el('td', {}, cancel));
  updateJobRow(row, job);
  return row;
}

export function updateJobRow(row, job) {
  const cells = row.children;
  setText(cells[1], job.kind || job.action || '');
  setText(cells[2], job.terminal ? store.terminalName(job.terminal) : t('everyTerminal'));
  setText(cells[3], job.state || '');
  cells[3].className = `state ${job.state || ''}`;
  cells[4].firstChild.value = progressOf(job);
  setText(cells[4].lastChild, job.total ? `${job.done || 0}/${job.total}` : '');
  setText(cells[5], resultText(job));
  cells[6].firstChild.hidden = isFinished(job);
}

export function jobTable(rowsBody) {
  return el('table', { class: 'jobs' },
    el('thead', {}, el('tr', {}, ['#', t('action'), t('terminal'), t('state'), t('progress'), t('result'), '']
      .map((h) => el('th', { text: h })))), rowsBody);
}

export function mountJobs(container) {
  const body = el('tbody');
  const empty = el('p', { class: 'muted', text: t('noJobs') });
  const rows = new Map();
  const dirty = new Set();
  const render = frameBatcher(() => {
    for (const id of dirty) {
      const job = store.jobs.get(id);
      if (!job) continue;
      let row = rows.get(id);
      if (!row) {
        row = jobRow(job);
        rows.set(id, row);
        // Newest first.
        const after = [...rows.keys()].filter((other) => other > id).sort((a, b) => a - b)[0];
        body.insertBefore(row, after ? rows.get(after).nextSibling : body.firstChild);
      } else {
        updateJobRow(row, job);
      }
    }
    dirty.clear();
    empty.hidden = rows.size > 0;
  });
  clear(container).append(el('h2', { text: t('jobs') }), empty, jobTable(body));
  for (const id of [...store.jobs.keys()].sort((a, b) => a - b)) dirty.add(id);
  render();
  const unsubscribe = store.subscribe('jobs', (id) => { dirty.add(id); render(); });
  return unsubscribe;
}

export { formatTime };
