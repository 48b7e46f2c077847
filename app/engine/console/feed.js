// The live feed: scans and events as they arrive, newest first, filtered by terminal and result.
import { el, clear, frameBatcher, formatTime } from './dom.js';
import { t } from './texts.js';
import * as store from './store.js';

const kShownRows = 300;
// Every new row moves all the others: a handful of repaints a second is enough to read.
const kRenderIntervalMs = 50;

function itemRow(item) {
  const cells = [el('td', { class: 'time', text: formatTime(item.at) })];
  if (item.kind === 'scan') {
    cells.push(el('td', { class: 'term', text: item.name || store.terminalName(item.key) }),
      el('td', { class: 'barcode', text: item.barcode }),
      el('td', { class: item.found ? 'product' : 'product missing', text: item.found ? item.description : t('notFound') }),
      el('td', { class: 'price', text: item.found ? item.price ?? '' : '' }),
      el('td', { class: 'latency', text: typeof item.latencyMs === 'number' ? `${item.latencyMs} ms` : '' }));
  } else {
    let text = item.text;
    if (item.kind === 'terminal') text = `${item.state === 'connected' ? t('connected') : t('offline')}`;
    if (item.kind === 'source') text = `${item.name}: ${item.up ? t('sourceUp') : t('sourceDown')}`;
    cells.push(el('td', { class: 'term', text: item.key ? store.terminalName(item.key) : '' }),
      el('td', { class: 'event', colspan: 4, text }));
  }
  return el('tr', { class: `feed-${item.kind}`, 'data-key': item.key || '', 'data-barcode': item.barcode ?? '' }, cells);
}

export function mountFeed(container) {
  const terminal = el('select', { id: 'feed-terminal' });
  const result = el('select', { id: 'feed-result' },
    el('option', { value: '', text: t('all') }), el('option', { value: 'found', text: t('found') }),
    el('option', { value: 'missing', text: t('notFound') }), el('option', { value: 'events', text: t('event') }));
  const body = el('tbody', { id: 'feed-rows' });
  clear(container).append(
    el('div', { class: 'toolbar' }, el('h2', { text: t('feed') }),
      el('label', {}, `${t('terminal')} `, terminal), el('label', {}, `${t('filter')} `, result)),
    el('table', { class: 'feed' }, el('thead', {}, el('tr', {},
      [t('time'), t('terminal'), t('barcode'), t('product'), t('price'), t('latency')].map((h) => el('th', { text: h })))),
    body));

  const fillTerminals = () => {
    const chosen = terminal.value;
    terminal.replaceChildren(el('option', { value: '', text: t('all') }),
      ...[...store.terminals.entries()].map(([key, row]) => el('option', { value: key, text: row.name || key })));
    terminal.value = chosen;
  };
  const shown = (item) => {
    if (terminal.value && item.key !== terminal.value) return false;
    if (result.value === 'found') return item.kind === 'scan' && item.found;
    if (result.value === 'missing') return item.kind === 'scan' && !item.found;
    if (result.value === 'events') return item.kind !== 'scan';
    return true;
  };

  let pending = [];
  let rebuild = true;
  const render = frameBatcher(() => {
    if (rebuild) {
      rebuild = false;
      pending = [];
      body.replaceChildren(...store.feed.filter(shown).slice(0, kShownRows).map(itemRow));
      return;
    }
    const rows = pending.filter(shown).map(itemRow).reverse();
    pending = [];
    if (!rows.length) return;
    body.prepend(...rows);
    while (body.childElementCount > kShownRows) body.lastElementChild.remove();
  }, kRenderIntervalMs);
  const refilter = () => { rebuild = true; render(); };
  terminal.addEventListener('change', refilter);
  result.addEventListener('change', refilter);
  fillTerminals();
  render();
  const unsubscribeFeed = store.subscribe('feed', (item) => { pending.push(item); render(); });
  const unsubscribeTerminals = store.subscribe('terminals', (key) => {
    if (!key || terminal.options.length - 1 !== store.terminals.size) fillTerminals();
  });
  return () => { unsubscribeFeed(); unsubscribeTerminals(); };
}
