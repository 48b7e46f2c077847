// The Terminals wall: one card per terminal, updated in place as events arrive (one repaint per
// frame however many terminals scan), so a wall of 254 terminals stays smooth.
import { el, clear, setText, frameBatcher, formatTime, formatAgo } from './dom.js';
import { t } from './texts.js';
import * as store from './store.js';
import { openActions } from './actions.js';

function buildCard(key) {
  const refs = {};
  const line = (label, name) => el('div', { class: 'line' }, el('span', { class: 'label', text: label }),
    refs[name] = el('span', { class: name }));
  const card = el('article', { class: 'card', 'data-key': key },
    el('header', {}, refs.name = el('h3', { class: 'name' }), refs.model = el('span', { class: 'model' })),
    el('div', { class: 'line' }, refs.ip = el('span', { class: 'ip' }), refs.state = el('span', { class: 'state' })),
    line(t('connectedSince'), 'since'),
    el('div', { class: 'scan' }, el('span', { class: 'label', text: t('lastScan') }),
      refs.barcode = el('span', { class: 'barcode' }), refs.product = el('span', { class: 'product' }),
      refs.latency = el('span', { class: 'latency' })),
    line(t('scansToday'), 'today'),
    el('footer', {}, el('button', { type: 'button', class: 'small', text: t('actions'), onclick: () => openActions(key) })));
  return { card, refs };
}

function fillCard({ card, refs }, row) {
  const offline = row.state === 'offline';
  card.classList.toggle('offline', offline);
  setText(refs.name, row.name || `${row.library}/${row.id}`);
  setText(refs.model, store.modelName(row));
  setText(refs.ip, row.ip);
  setText(refs.state, offline ? `${t('offlineSince')} ${formatTime(row.offlineSince)} (${formatAgo(row.offlineSince)})` : t('connected'));
  setText(refs.since, formatTime(row.connectedSince));
  const scan = row.lastScan;
  setText(refs.barcode, scan ? scan.barcode : t('noScanYet'));
  setText(refs.product, scan ? (scan.found ? scan.description || t('found') : t('notFound')) : '');
  refs.product.classList.toggle('missing', !!scan && !scan.found);
  setText(refs.latency, scan && typeof scan.latencyMs === 'number' ? `${scan.latencyMs} ms` : '');
  setText(refs.today, row.scansToday ?? 0);
}

const sorters = {
  name: (a, b) => (a.name || '').localeCompare(b.name || '') || a.id - b.id,
  model: (a, b) => store.modelName(a).localeCompare(store.modelName(b)) || sorters.name(a, b),
  state: (a, b) => (a.state === 'offline') - (b.state === 'offline') || sorters.name(a, b),
};

export function mountWall(container) {
  const filterText = el('input', { type: 'search', id: 'wall-filter', placeholder: `${t('name')}, ${t('model')}, IP` });
  const stateSelect = el('select', { id: 'wall-state' },
    el('option', { value: '', text: t('all') }), el('option', { value: 'connected', text: t('connected') }),
    el('option', { value: 'offline', text: t('offline') }));
  const sortSelect = el('select', { id: 'wall-sort' },
    ['name', 'model', 'state'].map((key) => el('option', { value: key, text: t(key) })));
  const grid = el('div', { class: 'wall', id: 'wall' });
  const empty = el('p', { class: 'muted', text: t('noTerminals') });
  clear(container).append(
    el('div', { class: 'toolbar' }, el('h2', { text: t('terminals') }),
      el('label', {}, `${t('filter')} `, filterText), stateSelect, el('label', {}, `${t('sortBy')} `, sortSelect)),
    empty, grid);

  const cards = new Map();
  const dirty = new Set();
  let layoutDirty = true;

  const visible = (row) => {
    if (stateSelect.value && (row.state || 'connected') !== stateSelect.value) return false;
    const needle = filterText.value.trim().toLowerCase();
    if (!needle) return true;
    return [row.name, store.modelName(row), row.ip, `${row.library}/${row.id}`]
      .some((text) => (text || '').toLowerCase().includes(needle));
  };

  const render = frameBatcher(() => {
    if (layoutDirty) {
      layoutDirty = false;
      for (const key of [...cards.keys()]) if (!store.terminals.has(key)) cards.delete(key);
      const rows = [...store.terminals.entries()].filter(([, row]) => visible(row))
        .sort(([, a], [, b]) => sorters[sortSelect.value](a, b));
      const nodes = rows.map(([key, row]) => {
        if (!cards.has(key)) cards.set(key, buildCard(key));
        const entry = cards.get(key);
        fillCard(entry, row);
        return entry.card;
      });
      grid.replaceChildren(...nodes);
      empty.hidden = store.terminals.size > 0;
    } else {
      for (const key of dirty) {
        const row = store.terminals.get(key);
        const entry = cards.get(key);
        if (row && entry) fillCard(entry, row);
      }
    }
    dirty.clear();
  });

  const relayout = () => { layoutDirty = true; render(); };
  filterText.addEventListener('input', relayout);
  stateSelect.addEventListener('change', relayout);
  sortSelect.addEventListener('change', relayout);

  const lastState = new Map();
  const unsubscribe = store.subscribe('terminals', (key) => {
    const row = key && store.terminals.get(key);
    // A new card, a state change or a full list re-sorts; anything else repaints one card.
    if (!row || !cards.has(key) || lastState.get(key) !== row.state) layoutDirty = true;
    if (row) lastState.set(key, row.state);
    if (key) dirty.add(key);
    render();
  });
  // "offline since … (N min)" ages without any event.
  const ticker = setInterval(() => {
    for (const [key, row] of store.terminals) if (row.state === 'offline') dirty.add(key);
    render();
  }, 30000);
  render();
  return () => {
    unsubscribe();
    clearInterval(ticker);
  };
}
