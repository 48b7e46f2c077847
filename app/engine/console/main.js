// The console's start: the session, the pages, and the one event stream that keeps them live.
import { api, setCsrf, onUnauthorized } from './api.js';
import { el, clear, setText } from './dom.js';
import { loadTexts, t } from './texts.js';
import * as store from './store.js';
import { showSignIn } from './signin.js';
import { mountWall } from './wall.js';
import { mountFeed } from './feed.js';
import { mountSend } from './send.js';
import { mountReports } from './reports.js';
import { mountJobs } from './jobs.js';

const pages = {
  terminals: mountWall,
  feed: mountFeed,
  send: mountSend,
  reports: mountReports,
  jobs: mountJobs,
};

const page = document.getElementById('page');
const top = document.getElementById('top');
let session = null;
let stream = null;
let unmount = null;
let reconnectTimer = 0;

function showPage() {
  if (!session) return;
  const name = location.hash.slice(1) in pages ? location.hash.slice(1) : 'terminals';
  if (unmount) unmount();
  for (const link of document.querySelectorAll('#nav a'))
    link.classList.toggle('current', link.dataset.page === name);
  document.body.dataset.page = name;
  unmount = pages[name](page) || null;
}

function connectStream() {
  clearTimeout(reconnectTimer);
  if (stream) stream.close();
  const indicator = document.getElementById('stream');
  stream = new EventSource('/api/v1/events');
  const handlers = {
    hello: (data) => store.setTerminals(data.terminals || []),
    terminal: store.onTerminalEvent,
    scan: store.onScanEvent,
    job: store.onJobEvent,
    memo: store.onMemoEvent,
    source: store.onSourceEvent,
    alert: store.onAlertEvent,
  };
  for (const [type, handler] of Object.entries(handlers)) {
    stream.addEventListener(type, (event) => {
      let data;
      try {
        data = JSON.parse(event.data);
      } catch {
        return;
      }
      handler(data);
    });
  }
  stream.onopen = () => {
    setText(indicator, t('live'));
    indicator.className = 'stream live';
  };
  stream.onerror = () => {
    indicator.className = 'stream down';
    if (stream.readyState !== EventSource.CLOSED) {
      setText(indicator, t('reconnecting'));
      return;
    }
    // The browser gives up on an HTTP error: the session may have ended (a 401 then shows the
    // sign-in form), else the server is restarting and one reconnect follows.
    setText(indicator, t('offline'));
    api('GET', '/api/v1/session').then(() => {
      reconnectTimer = setTimeout(connectStream, 3000);
    }).catch(() => {});
  };
}

function renderAlerts() {
  const box = document.getElementById('alerts');
  clear(box);
  for (const alert of store.alerts.values())
    box.append(el('div', { class: `alert ${alert.kind}`, role: 'alert' },
      el('strong', { text: alert.kind }), ' ', el('span', { text: alert.text || '' })));
}

async function startConsole(answer) {
  session = answer;
  setCsrf(answer.csrf);
  setText(document.getElementById('who'), answer.user || '');
  top.hidden = false;
  document.body.dataset.signedIn = 'yes';
  try {
    store.setTerminals(await api('GET', '/api/v1/terminals'));
  } catch {
    // The stream's hello brings them.
  }
  connectStream();
  showPage();
}

function stopConsole(message) {
  session = null;
  setCsrf('');
  clearTimeout(reconnectTimer);
  if (stream) stream.close();
  stream = null;
  if (unmount) unmount();
  unmount = null;
  top.hidden = true;
  document.body.dataset.signedIn = 'no';
  document.body.dataset.page = 'signin';
  store.terminals.clear();
  store.jobs.clear();
  store.feed.length = 0;
  store.alerts.clear();
  renderAlerts();
  showSignIn(page, startConsole, message);
}

function buildNav() {
  const nav = document.getElementById('nav');
  for (const name of Object.keys(pages))
    nav.append(el('a', { href: `#${name}`, 'data-page': name, text: t(name) }));
  const signOut = document.getElementById('signout');
  signOut.textContent = t('signOut');
  signOut.addEventListener('click', async () => {
    try {
      await api('DELETE', '/api/v1/session', undefined, { quiet: true });
    } finally {
      stopConsole('');
    }
  });
}

async function boot() {
  await loadTexts();
  buildNav();
  onUnauthorized(() => {
    if (session) stopConsole(t('sessionEnded'));
  });
  window.addEventListener('hashchange', showPage);
  store.subscribe('alerts', renderAlerts);
  try {
    await startConsole(await api('GET', '/api/v1/session', undefined, { quiet: true }));
  } catch {
    stopConsole('');
  }
}

boot();
