// Reports: most searched, not found and scans per hour as charts, the general report paged, and
// exports downloaded from their job.
import { api } from './api.js';
import { el, clear, field } from './dom.js';
import { t } from './texts.js';
import { barChart, hourChart } from './charts.js';
import { startJob, whenFinished, resultText } from './jobs.js';

const kPageRows = 100;
// The shop's own day, not UTC's.
const today = () => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; };

function table(rows, columns) {
  if (!rows.length) return el('p', { class: 'muted', text: t('noRows') });
  return el('table', { class: 'report' },
    el('thead', {}, el('tr', {}, columns.map((column) => el('th', { text: column })))),
    el('tbody', {}, rows.map((row) => el('tr', {}, columns.map((column) => el('td', { text: row[column] ?? '' }))))));
}

function query(parameters) {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(parameters)) if (value !== '' && value !== undefined) search.set(key, value);
  return search.toString();
}

// Every scan of an hour of the day ("2026-12-13T10:00"), whichever day and address it came from.
export function hourTotals(rows) {
  const totals = new Array(24).fill(0);
  for (const row of rows) {
    const match = /T(\d{2}):/.exec(String(row.hour));
    if (match) totals[Number(match[1])] += Number(row.scans) || 0;
  }
  return totals;
}

const reports = {
  'most-searched': {
    title: 'mostSearched', inputs: ['from', 'to', 'top'],
    show: (answer) => [barChart(answer.rows.map((row) => ({ label: row.product || row.barcode, value: Number(row.count) || 0 }))),
      table(answer.rows, ['date', 'barcode', 'product', 'count'])],
  },
  'not-found': {
    title: 'notFound', inputs: ['from', 'to'],
    show: (answer) => [barChart(answer.rows.slice(0, 20).map((row) => ({ label: row.barcode, value: Number(row.scans) || 0 }))),
      table(answer.rows, ['barcode', 'scans', 'terminals', 'first', 'last'])],
  },
  'scans-per-hour': {
    title: 'scansPerHour', inputs: ['from', 'to'],
    show: (answer) => [hourChart(hourTotals(answer.rows)), table(answer.rows, ['hour', 'ip', 'scans'])],
  },
  general: { title: 'general', inputs: ['from', 'to'], paged: true,
    show: (answer) => [table(answer.rows, ['id', 'time', 'ip', 'function', 'result', 'product'])] },
};

export function mountReports(container) {
  const which = el('select', { id: 'report-name' },
    Object.entries(reports).map(([name, report]) => el('option', { value: name, text: t(report.title) })));
  const from = el('input', { type: 'date', name: 'from', value: today() });
  const to = el('input', { type: 'date', name: 'to', value: today() });
  const top = el('input', { type: 'number', name: 'top', min: 1, value: 10 });
  const format = el('select', { id: 'export-format' }, ['csv', 'xlsx', 'html', 'pdf'].map((f) => el('option', { value: f, text: f })));
  const status = el('p', { class: 'status', role: 'status', id: 'report-status' });
  const output = el('div', { id: 'report-output' });
  const pager = el('div', { class: 'row pager' });
  const downloads = el('div', { id: 'downloads' });
  const showButton = el('button', { type: 'submit', id: 'report-show', text: t('show') });
  const exportButton = el('button', { type: 'button', id: 'report-export', text: t('export') });
  const form = el('form', { class: 'toolbar' }, el('h2', { text: t('reports') }), which,
    field(t('from'), from), field(t('to'), to), field('Top', top), showButton, format, exportButton);
  clear(container).append(form, status, output, pager, downloads);

  const parameters = () => {
    const report = reports[which.value];
    return { from: from.value, to: to.value, top: report.inputs.includes('top') ? top.value : '' };
  };
  top.parentElement.hidden = which.value !== 'most-searched';
  which.addEventListener('change', () => { top.parentElement.hidden = which.value !== 'most-searched'; });

  let pages = [0];
  const show = async (after) => {
    const name = which.value;
    const report = reports[name];
    const extra = report.paged ? { after, limit: kPageRows } : {};
    status.className = 'status';
    status.textContent = '…';
    try {
      const answer = await api('GET', `/api/v1/reports/${name}?${query({ ...parameters(), ...extra })}`);
      status.textContent = answer.unreadable ? `${answer.unreadable} unreadable` : '';
      output.replaceChildren(el('h3', { text: t(report.title) }), ...report.show(answer));
      pager.replaceChildren();
      if (report.paged) {
        if (pages.length > 1)
          pager.append(el('button', { type: 'button', text: t('previous'), onclick: () => { pages.pop(); show(pages[pages.length - 1]); } }));
        if (answer.next !== null && answer.next !== undefined)
          pager.append(el('button', { type: 'button', id: 'report-next', text: t('next'), onclick: () => { pages.push(answer.next); show(answer.next); } }));
      }
    } catch (error) {
      status.className = 'status error';
      status.textContent = error.message;
    }
  };
  form.addEventListener('submit', (event) => { event.preventDefault(); pages = [0]; show(0); });

  exportButton.addEventListener('click', async () => {
    status.className = 'status';
    try {
      const id = await startJob('GET', `/api/v1/reports/${which.value}?${query({ ...parameters(), format: format.value })}`);
      status.textContent = `${t('export')}: job ${id}`;
      const job = await whenFinished(id);
      if (job.state !== 'done') throw new Error(`job ${id}: ${job.state} ${resultText(job)}`);
      const link = el('a', { href: `/api/v1/jobs/${id}/file`, download: job.file || `${which.value}.${format.value}`,
        class: 'download', text: `${t('download')} ${job.file || `${which.value}.${format.value}`}` });
      downloads.prepend(el('div', {}, link));
      link.click();
      status.textContent = '';
    } catch (error) {
      status.className = 'status error';
      status.textContent = error.message;
    }
  });
  return null;
}
