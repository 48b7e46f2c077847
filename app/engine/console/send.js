// Send: a message, a picture (uploaded into Images here if need be) or a composition to one
// terminal, a chosen set or all of them, with each job's progress and its Cancel.
import { api, terminalPath } from './api.js';
import { el, clear, field, frameBatcher } from './dom.js';
import { t } from './texts.js';
import * as store from './store.js';
import { startJob, jobRow, jobTable, updateJobRow } from './jobs.js';
import { imageSelect, messageBody } from './actions.js';

const kImageTypes = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', bmp: 'image/bmp' };

export async function uploadImage(file) {
  const extension = file.name.split('.').pop().toLowerCase();
  const type = kImageTypes[extension] || file.type;
  return api('PUT', `/api/v1/images/${encodeURIComponent(file.name)}`, undefined, { raw: file, contentType: type });
}

export function mountSend(container) {
  const what = el('select', { name: 'what', id: 'send-what' },
    ['message', 'picture', 'composition'].map((key) => el('option', { value: key, text: t(key) })));
  const target = el('select', { name: 'target', id: 'send-target' },
    el('option', { value: 'one', text: t('oneTerminal') }), el('option', { value: 'chosen', text: t('chosenTerminals') }),
    el('option', { value: 'all', text: t('allTerminals') }));
  const one = el('select', { name: 'one', id: 'send-one' });
  const chosen = el('fieldset', { class: 'chosen', id: 'send-chosen' });
  const connected = () => [...store.terminals.entries()].filter(([, row]) => row.state !== 'offline');
  const fillTerminals = () => {
    const keep = one.value;
    const ticked = new Set([...chosen.querySelectorAll('input:checked')].map((box) => box.value));
    one.replaceChildren(...connected().map(([key, row]) => el('option', { value: key, text: row.name || key })));
    if (keep) one.value = keep;
    chosen.replaceChildren(...connected().map(([key, row]) => el('label', {},
      el('input', { type: 'checkbox', value: key, checked: ticked.has(key) }), row.name || key)));
  };

  const message = el('div', { class: 'what-message' },
    field(t('line1'), el('input', { name: 'line1', maxlength: 99 })), field(t('line2'), el('input', { name: 'line2', maxlength: 99 })));
  const upload = el('input', { type: 'file', name: 'upload', id: 'send-upload', accept: '.png,.jpg,.jpeg,.bmp' });
  let images = imageSelect();
  const imageBox = el('span', {}, images);
  const picture = el('div', { class: 'what-picture' }, field(t('file'), imageBox), field(t('upload'), upload));
  const composition = el('div', { class: 'what-composition' }, field(t('json'), el('textarea', { name: 'json', rows: 6 })));
  const seconds = field(t('seconds'), el('input', { name: 'seconds', type: 'number', min: 0, max: 65535, placeholder: t('seconds0') }));
  const status = el('p', { class: 'status', role: 'status', id: 'send-status' });
  const form = el('form', { class: 'send', id: 'send-form' },
    el('div', { class: 'row' }, field(t('send'), what), field(t('target'), target), one),
    chosen, message, picture, composition, seconds, status,
    el('button', { type: 'submit', text: t('send') }));
  const rowsBody = el('tbody');
  clear(container).append(el('h2', { text: t('send') }), form, jobTable(rowsBody));

  const showParts = () => {
    message.hidden = what.value !== 'message';
    picture.hidden = what.value !== 'picture';
    composition.hidden = what.value !== 'composition';
    one.hidden = target.value !== 'one';
    chosen.hidden = target.value !== 'chosen';
  };
  what.addEventListener('change', showParts);
  target.addEventListener('change', showParts);
  upload.addEventListener('change', async () => {
    const file = upload.files[0];
    if (!file) return;
    status.className = 'status';
    try {
      const answer = await uploadImage(file);
      status.textContent = `${t('uploaded')}: ${answer.name} (${answer.size} B)`;
      images = imageSelect();
      imageBox.replaceChildren(images);
      // The list arrives later; the uploaded name is chosen at once.
      images.append(el('option', { value: answer.name, text: answer.name }));
      images.value = answer.name;
    } catch (error) {
      status.className = 'status error';
      status.textContent = error.message;
    }
  });

  const rows = new Map();
  const render = frameBatcher(() => {
    for (const [id, row] of rows) if (store.jobs.has(id)) updateJobRow(row, store.jobs.get(id));
  });
  const addJob = (id) => {
    if (!id || rows.has(id)) return;
    const row = jobRow(store.jobs.get(id) || { id, state: 'queued' });
    rows.set(id, row);
    rowsBody.prepend(row);
  };

  const body = () => {
    const values = form.elements;
    let payload;
    if (what.value === 'message') payload = messageBody(form);
    else if (what.value === 'picture') payload = { file: images.value };
    else payload = JSON.parse(values.json.value || '{}');
    if (values.seconds.value !== '' && what.value !== 'message') payload.seconds = Number(values.seconds.value);
    return payload;
  };
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    status.className = 'status';
    status.textContent = '';
    const action = what.value === 'picture' ? 'image' : what.value;
    try {
      const payload = body();
      let keys = [];
      if (target.value === 'one') keys = one.value ? [one.value] : [];
      if (target.value === 'chosen') keys = [...chosen.querySelectorAll('input:checked')].map((box) => box.value);
      if (target.value === 'all') {
        addJob(await startJob('POST', `/api/v1/broadcast/${action}`, payload));
      } else {
        const results = await Promise.allSettled(keys.map((key) => startJob('POST', `${terminalPath(key)}/${action}`, payload)));
        const refused = [];
        results.forEach((result, index) => {
          if (result.status === 'fulfilled') addJob(result.value);
          else refused.push(`${store.terminalName(keys[index])}: ${result.reason.message}`);
        });
        if (refused.length) {
          status.className = 'status error';
          status.textContent = refused.join(' · ');
        }
      }
      render();
    } catch (error) {
      status.className = 'status error';
      status.textContent = error instanceof SyntaxError ? `JSON: ${error.message}` : error.message;
    }
  });

  fillTerminals();
  showParts();
  const unsubscribeJobs = store.subscribe('jobs', (id) => { if (rows.has(id)) render(); });
  const unsubscribeTerminals = store.subscribe('terminals', (key) => {
    const row = key && store.terminals.get(key);
    if (!key || !row || ![...one.options].some((option) => option.value === key) || row.state === 'offline') fillTerminals();
  });
  return () => { unsubscribeJobs(); unsubscribeTerminals(); };
}
