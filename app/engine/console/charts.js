// Small SVG charts: bars drawn from data, labels as SVG text nodes (never markup).
const kSvg = 'http://www.w3.org/2000/svg';

function svgEl(tag, attributes = {}, text) {
  const node = document.createElementNS(kSvg, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// Horizontal bars, one per item: [{label, value}].
export function barChart(items, { width = 640, barHeight = 22, labelWidth = 220 } = {}) {
  const height = Math.max(1, items.length) * (barHeight + 6) + 8;
  const svg = svgEl('svg', { viewBox: `0 0 ${width} ${height}`, width, height, class: 'chart bars', role: 'img' });
  const max = Math.max(1, ...items.map((item) => item.value));
  const span = width - labelWidth - 60;
  items.forEach((item, index) => {
    const y = 4 + index * (barHeight + 6);
    const length = Math.max(1, (item.value / max) * span);
    svg.append(
      svgEl('text', { x: labelWidth - 6, y: y + barHeight * 0.7, 'text-anchor': 'end', class: 'label' }, item.label),
      svgEl('rect', { x: labelWidth, y, width: length, height: barHeight, class: 'bar' }),
      svgEl('text', { x: labelWidth + length + 4, y: y + barHeight * 0.7, class: 'value' }, String(item.value)));
  });
  return svg;
}

// Vertical columns over the 24 hours of a day: values[hour].
export function hourChart(values, { width = 720, height = 240 } = {}) {
  const svg = svgEl('svg', { viewBox: `0 0 ${width} ${height}`, width, height, class: 'chart hours', role: 'img' });
  const max = Math.max(1, ...values);
  const left = 40;
  const bottom = height - 24;
  const step = (width - left - 8) / 24;
  svg.append(svgEl('line', { x1: left, y1: bottom, x2: width - 8, y2: bottom, class: 'axis' }),
    svgEl('text', { x: left - 4, y: 14, 'text-anchor': 'end', class: 'value' }, String(max)));
  values.forEach((value, hour) => {
    const columnHeight = (value / max) * (bottom - 16);
    const x = left + hour * step + 2;
    if (value > 0)
      svg.append(svgEl('rect', { x, y: bottom - columnHeight, width: step - 4, height: columnHeight, class: 'bar' },
        undefined)).lastChild.append(svgEl('title', {}, `${hour}:00 · ${value}`));
    if (hour % 2 === 0) svg.append(svgEl('text', { x: x + step / 2, y: height - 6, 'text-anchor': 'middle', class: 'label' }, String(hour)));
  });
  return svg;
}
