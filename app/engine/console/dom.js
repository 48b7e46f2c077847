// Builds elements from data. Strings always become text nodes: nothing a terminal, a product or a
// file name holds is ever parsed as HTML.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function clear(node) {
  node.replaceChildren();
  return node;
}

export function setText(node, text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (node.textContent !== value) node.textContent = value;
}

// Runs fn once per animation frame however often it is asked for: many events in a frame cost
// one repaint. With minIntervalMs, at most once per that many milliseconds (a page whose every
// change repaints the whole view, like the feed, then costs the browser a few paints a second).
export function frameBatcher(fn, minIntervalMs = 0) {
  let queued = false;
  let last = 0;
  const run = () => {
    queued = false;
    last = performance.now();
    fn();
  };
  return () => {
    if (queued) return;
    queued = true;
    const wait = last + minIntervalMs - performance.now();
    if (wait > 0) setTimeout(() => requestAnimationFrame(run), wait);
    else requestAnimationFrame(run);
  };
}

export function field(label, input) {
  return el('label', { class: 'field' }, el('span', { text: label }), input);
}

export function formatTime(ms) {
  if (!ms) return '';
  return new Date(ms).toLocaleTimeString();
}

export function formatDateTime(ms) {
  if (!ms) return '';
  return new Date(ms).toLocaleString();
}

export function formatAgo(ms, now = Date.now()) {
  if (!ms) return '';
  const seconds = Math.max(0, Math.round((now - ms) / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
