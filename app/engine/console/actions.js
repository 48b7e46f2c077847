// A terminal's actions as forms, each starting the job the API starts for it.
import { api, terminalPath } from './api.js';
import { el, clear, field } from './dom.js';
import { t } from './texts.js';
import * as store from './store.js';
import { startJob, whenFinished, resultText } from './jobs.js';

const isKv760M = (row) => row.model === 760;
const isKs740 = (row) => row.library === 'ks740';

const input = (name, props = {}) => el('input', { name, ...props });
const textarea = (name, text = '') => { const area = el('textarea', { name, rows: 6, spellcheck: 'false' }); area.value = text; return area; };
const seconds = () => input('seconds', { type: 'number', min: 0, max: 65535, placeholder: t('seconds0') });
const withSeconds = (body, form) => {
  const value = form.elements.seconds.value;
  if (value !== '') body.seconds = Number(value);
  return body;
};
const parseJson = (text) => (text.trim() ? JSON.parse(text) : undefined);
const lines = (text) => text.split('\n').map((line) => line.trim()).filter(Boolean);

export function messageBody(form) {
  const texts = [form.elements.line1.value, form.elements.line2.value].filter((line) => line !== '');
  return withSeconds({ lines: texts }, form);
}

// Each action: which terminals have it, its inputs, and the requests of its buttons.
const actions = [
  { key: 'message', fields: () => [field(t('line1'), input('line1', { maxlength: 99, required: true })),
      field(t('line2'), input('line2', { maxlength: 99 })), field(t('seconds'), seconds())],
    buttons: [{ text: t('send'), run: (path, form) => ['POST', `${path}/message`, messageBody(form)] }] },
  { key: 'picture', fields: () => [field(t('file'), imageSelect()), field(t('seconds'), seconds())],
    buttons: [{ text: t('send'), run: (path, form) => ['POST', `${path}/image`, withSeconds({ file: form.elements.file.value }, form)] }] },
  { key: 'composition', fields: () => [field(t('json'), textarea('json',
      '{"background":"","colour":"#FFFFFF","seconds":3,"items":[{"kind":"text","layer":0,"text":"Oferta","x":10,"y":20,"size":18,"colour":"#000000"}]}'))],
    buttons: [{ text: t('send'), run: (path, form) => ['POST', `${path}/composition`, parseJson(form.elements.json.value)] }] },
  { key: 'adverts', fields: () => [field(t('rowsJson'), textarea('rows', ''))],
    buttons: [
      { text: t('send'), run: (path, form) => ['POST', `${path}/adverts`,
        form.elements.rows.value.trim() ? { rows: parseJson(form.elements.rows.value) } : undefined] },
      { text: 'Stop', when: isKs740, run: (path) => ['POST', `${path}/adverts/stop`] },
      { text: 'Start', when: isKs740, run: (path) => ['POST', `${path}/adverts/start`] }] },
  { key: 'preImages', when: isKs740, fields: () => [field(t('files'), textarea('files'))],
    buttons: [
      { text: t('send'), run: (path, form) => ['POST', `${path}/preimages`, { files: lines(form.elements.files.value) }] },
      { text: t('read'), run: (path) => ['POST', `${path}/preimages/receive`] }] },
  { key: 'playlists', when: isKv760M, fields: () => [field('', el('select', { name: 'which' },
      el('option', { value: 'adverts', text: t('adverts') }), el('option', { value: 'sensor', text: 'Sensor' }))),
      field(t('json'), textarea('playlist'))],
    buttons: [
      { text: t('read'), run: (path, form) => ['GET', `${path}/playlists/${form.elements.which.value}`],
        fill: (form, result) => { form.elements.playlist.value = JSON.stringify(result.entries || [], null, 1); } },
      { text: t('apply'), run: (path, form) => ['PUT', `${path}/playlists/${form.elements.which.value}`,
        { entries: parseJson(form.elements.playlist.value) || [] }] }] },
  { key: 'fonts', when: isKv760M, fields: () => [field(t('files'), textarea('files'))],
    buttons: [{ text: t('send'), run: (path, form) => ['POST', `${path}/fonts`, { files: lines(form.elements.files.value) }] }] },
  ...['network', 'options'].map((key) => ({ key, fields: () => [field(t('json'), textarea('json'))],
    buttons: [
      { text: t('read'), run: (path) => ['GET', `${path}/${key}`],
        fill: (form, result) => { form.elements.json.value = JSON.stringify(result, null, 1); } },
      { text: t('apply'), run: (path, form) => ['PUT', `${path}/${key}`, parseJson(form.elements.json.value)] }] })),
  { key: 'restart', fields: () => [],
    buttons: [
      { text: t('restart'), run: (path) => ['POST', `${path}/restart`] },
      { text: t('update'), run: (path) => ['POST', `${path}/update`] },
      { text: t('check'), when: (row) => !isKs740(row), run: (path) => ['POST', `${path}/check`] }] },
];

export function imageSelect(name = 'file') {
  const select = el('select', { name, required: true });
  api('GET', '/api/v1/images').then((answer) => {
    const names = Array.isArray(answer) ? answer : (answer && (answer.images || answer.names)) || [];
    select.replaceChildren(...names.map((n) => el('option', { value: n, text: n })));
  }).catch(() => {});
  return select;
}

function actionForm(key, row, action) {
  const path = terminalPath(key);
  const status = el('p', { class: 'status', role: 'status' });
  const buttons = action.buttons.filter((button) => !button.when || button.when(row));
  const form = el('form', { class: 'action', 'data-action': action.key },
    el('h4', { text: t(action.key) }), action.fields(), status,
    el('div', { class: 'row' }, buttons.map((button, index) =>
      el('button', { type: index === 0 ? 'submit' : 'button', 'data-index': index, text: button.text }))));
  const run = async (button) => {
    status.className = 'status';
    try {
      const [method, url, body] = button.run(path, form);
      const ids = await startJob(method, url, body);
      const id = Array.isArray(ids) ? ids[0] : ids;
      status.textContent = `${t('sent')}: job ${id}`;
      const job = await whenFinished(id);
      status.textContent = `job ${id}: ${job.state}${resultText(job) ? ` · ${resultText(job)}` : ''}`;
      status.classList.toggle('error', job.state !== 'done');
      if (job.state === 'done' && button.fill && job.result) button.fill(form, job.result);
    } catch (error) {
      status.classList.add('error');
      status.textContent = error instanceof SyntaxError ? `JSON: ${error.message}` : error.message;
    }
  };
  form.addEventListener('submit', (event) => { event.preventDefault(); run(buttons[0]); });
  form.addEventListener('click', (event) => {
    const target = event.target;
    if (target instanceof HTMLButtonElement && target.type === 'button' && target.dataset.index)
      run(buttons[Number(target.dataset.index)]);
  });
  return form;
}

let dialog = null;

export function openActions(key) {
  const row = store.terminals.get(key);
  if (!row) return;
  if (!dialog) {
    dialog = el('dialog', { id: 'actions', class: 'actions' });
    document.body.append(dialog);
  }
  const available = actions.filter((action) => !action.when || action.when(row));
  const body = el('div', { class: 'action-body' });
  const tabs = el('div', { class: 'tabs' }, available.map((action) =>
    el('button', { type: 'button', class: 'tab', 'data-action': action.key, text: t(action.key), onclick: (event) => {
      for (const tab of tabs.children) tab.classList.toggle('current', tab === event.target);
      body.replaceChildren(actionForm(key, row, action));
    } })));
  clear(dialog).append(
    el('header', {}, el('h3', { text: `${row.name || key} · ${store.modelName(row)} · ${row.ip || ''}` }),
      el('button', { type: 'button', class: 'link', text: t('close'), onclick: () => dialog.close() })),
    tabs, body);
  tabs.firstChild.click();
  dialog.showModal();
}
