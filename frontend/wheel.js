// The wheel page: draws the ring, hub and pager from the last "wheel:render" payload, follows the
// mouse itself and commits a click. It keeps no program state; every change arrives as a payload.

// Geometry shared with the native hit test.
const SIZE = 372;
const CENTRE = 186;
const INNER = 48.64;
const OUTER = 119.52;
const LABEL_RADIUS = 40 + (OUTER - 40) * 0.56;

// The page's own drawing constants.
const GAP = 4;
const APPEAR_START_RADIUS = 50.4;
const RING_MARGIN = 6.4;
const SIDE_SHORTENING = 20.16;
const APPEAR_MS = 180;

const MODE_CAPTIONS = { convert: 'Convert', tools: 'Tools', actions: 'Actions' };

const state = {
  payload: null,
  progress: 1,
  localHover: null,
  // Where the mouse last moved over the page, and that place while a new render holds it stale.
  lastMove: null,
  staleMove: null,
  frame: null,
  awaitingAppearance: true,
  // Settles once the last payload shows whole: the native side keeps a freshly shown window
  // veiled until then, so the first frame on screen is never a stale or unfinished one. A page
  // that has drawn no payload yet (one just loaded again) shows nothing whole.
  whole: null,
  settleWhole: null,
};
state.whole = new Promise((settle) => { state.settleWhole = settle; });

function centreAngle(k, n) {
  const base = n === 3 ? Math.PI : -Math.PI / 2;
  return base + (2 * Math.PI * k) / n;
}

function polar(rho, phi) {
  return [CENTRE + rho * Math.cos(phi), CENTRE + rho * Math.sin(phi)];
}

// The angle by which a side moves in to leave a half gap h at radius rho.
function inset(h, rho) {
  return Math.asin(Math.min(h / Math.max(rho, h + 0.01), 0.95));
}

const num = (v) => v.toFixed(3);
const pt = (p) => `${num(p[0])} ${num(p[1])}`;

// The outline of segment k of n at appear progress p: a ring sector with rounded outer and inner
// corners and a gap to its neighbours.
function segmentPath(k, n, progress) {
  if (n <= 0 || k < 0 || k >= n) return '';
  const p = Math.min(1, Math.max(0, progress));
  const R = APPEAR_START_RADIUS + (OUTER - APPEAR_START_RADIUS) * p;
  const rho = Math.max(0.00001, INNER * p);
  const h = (GAP * p) / 2;

  const a = centreAngle(k, n);
  const d = a - Math.PI / n;
  const c = a + Math.PI / n;

  const I = d + inset(h, R);
  const A = c - inset(h, R);
  const Ri = d + inset(h, rho);
  const B = c - inset(h, rho);

  const E = Math.min((A - I) * 0.24, 0.15);
  const v = Math.min((B - Ri) * 0.18, 0.18);

  const g = rho / Math.max(Math.cos(v), 0.01);
  const q = g + rho * Math.tan(v);
  const L = Math.max(R - SIDE_SHORTENING, 0);
  const S = polar(q, d + inset(h, q));

  const outerLarge = A - E - (I + E) > Math.PI ? 1 : 0;
  const innerLarge = B - v - (Ri + v) > Math.PI ? 1 : 0;

  return [
    'M', pt(S),
    'L', pt(polar(L, d + inset(h, L))),
    'Q', pt(polar(R, I)), pt(polar(R, I + E)),
    'A', num(R), num(R), 0, outerLarge, 1, pt(polar(R, A - E)),
    'Q', pt(polar(R, A)), pt(polar(L, c - inset(h, L))),
    'L', pt(polar(q, c - inset(h, q))),
    'Q', pt(polar(g, c - inset(h, g))), pt(polar(rho, B - v)),
    'A', num(rho), num(rho), 0, innerLarge, 0, pt(polar(rho, Ri + v)),
    'Q', pt(polar(g, d + inset(h, g))), pt(S),
    'Z',
  ].join(' ');
}

function circle(s, sweep) {
  const r = num(s);
  return `M ${CENTRE + s} ${CENTRE} A ${r} ${r} 0 1 ${sweep} ${CENTRE - s} ${CENTRE} ` +
    `A ${r} ${r} 0 1 ${sweep} ${CENTRE + s} ${CENTRE} Z`;
}

// The translucent disc behind the segments; filled even-odd, so the hub stays clear.
function backgroundPath(progress) {
  const outer = APPEAR_START_RADIUS + (OUTER + RING_MARGIN - APPEAR_START_RADIUS) * progress;
  const inner = (INNER - RING_MARGIN) * progress;
  return inner > 0 ? `${circle(outer, 1)} ${circle(inner, 0)}` : circle(outer, 1);
}

// The segment under (x, y) for n segments; null on the hub, outside the ring or without segments.
function pageHitTest(x, y, n) {
  const dx = x - CENTRE;
  const dy = y - CENTRE;
  const r = Math.sqrt(dx * dx + dy * dy);
  if (r < INNER || r > OUTER) return null;
  const theta = Math.atan2(dy, dx);
  for (let k = 0; k < n; k++) {
    let diff = theta - centreAngle(k, n);
    while (diff > Math.PI) diff -= 2 * Math.PI;
    while (diff < -Math.PI) diff += 2 * Math.PI;
    if (Math.abs(diff) <= Math.PI / n) return k;
  }
  return null;
}

function escapeHtml(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function modeCaption(mode) {
  return Object.hasOwn(MODE_CAPTIONS, mode) ? MODE_CAPTIONS[mode] : String(mode ?? '');
}

function classes(...names) {
  return names.filter(Boolean).join(' ');
}

// A title with no caption line below it that is wider than its segment leaves at the label
// radius ("Strip Metadata" on a ring of eight) breaks at its middle space onto the caption's line.
const titleWidths = new Map();

function titleWidth(title) {
  if (!titleWidths.has(title)) {
    const context = document.createElement('canvas').getContext('2d');
    context.font = `600 12.5px ${getComputedStyle(document.body).fontFamily}`;
    titleWidths.set(title, context.measureText(title).width);
  }
  return titleWidths.get(title);
}

function titleLines(title, n) {
  const space = title.lastIndexOf(' ', Math.ceil(title.length / 2));
  const at = space > 0 ? space : title.indexOf(' ');
  if (n < 3 || at <= 0) return [title, ''];
  const room = 2 * (LABEL_RADIUS - 12) * Math.sin(Math.PI / n);
  if (titleWidth(title) <= room) return [title, ''];
  return [title.slice(0, at), title.slice(at + 1)];
}

function ringMarkup(payload, highlighted) {
  const items = payload.items || [];
  const n = items.length;
  const solid = payload.solid === true;
  const parts = [];
  parts.push(`<svg width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">`);
  parts.push(`<path class="${classes('glass', solid && 'solid')}" fill-rule="evenodd" ` +
    `d="${backgroundPath(state.progress)}"/>`);
  items.forEach((_, k) => {
    const cls = classes('orbel', k === highlighted && 'selected', solid && 'solid');
    parts.push(`<path class="${cls}" d="${segmentPath(k, n, state.progress)}"/>`);
  });
  items.forEach((item, k) => {
    const [x, y] = polar(LABEL_RADIUS, centreAngle(k, n));
    const lx = x.toFixed(1);
    const ly = y.toFixed(1);
    const cls = classes('label', k === highlighted && 'lit');
    const [first, second] = item.format ? [item.title, ''] : titleLines(item.title, n);
    let text = `<text class="${cls}" x="${lx}" y="${ly}">` +
      `<tspan x="${lx}" dy="-2">${escapeHtml(first)}</tspan>`;
    if (second) text += `<tspan x="${lx}" dy="13">${escapeHtml(second)}</tspan>`;
    if (item.format) {
      const id = escapeHtml(String(item.format.id ?? '').toUpperCase());
      text += `<tspan class="caption" x="${lx}" dy="13">${id}</tspan>`;
    }
    parts.push(`${text}</text>`);
  });
  parts.push('</svg>');
  return parts.join('');
}

function hubMarkup(payload) {
  return '<div class="hub">' +
    `<div class="mode">${escapeHtml(modeCaption(payload.mode))}</div>` +
    `<div class="file">${escapeHtml(payload.file_label)}</div>` +
    `<div class="size">${escapeHtml(payload.size_label)}</div>` +
    '</div>';
}

function pagerMarkup(payload) {
  if (!(payload.page_count > 1)) return '';
  return '<div class="pager">' +
    '<button class="page-prev" title="Previous">‹</button>' +
    `<span>${Number(payload.page) + 1} / ${Number(payload.page_count)}</span>` +
    '<button class="page-next" title="Next">›</button>' +
    '</div>';
}

function invoke(command, args) {
  // The wheel does not use the answers; a rejected call changes nothing on the page.
  Promise.resolve(window.orbel.invoke(command, args)).catch(() => {});
}

function render() {
  const payload = state.payload;
  if (!payload) return;
  const root = document.getElementById('wheel-root');
  const highlighted = state.localHover ?? payload.selected ?? null;
  root.innerHTML = ringMarkup(payload, highlighted) + hubMarkup(payload) + pagerMarkup(payload);
  const prev = root.querySelector('.page-prev');
  const next = root.querySelector('.page-next');
  if (prev) prev.addEventListener('click', () => invoke('wheel_page', { delta: -1 }));
  if (next) next.addEventListener('click', () => invoke('wheel_page', { delta: 1 }));
}

// A payload's last frame has reached the screen once two frames have begun after it was drawn.
function drawnWhole() {
  const settle = state.settleWhole;
  state.settleWhole = null;
  if (!settle) return;
  requestAnimationFrame(() => requestAnimationFrame(() => settle(true)));
}

function expectWhole() {
  if (state.settleWhole) return;  // an earlier payload not yet whole: this one settles it
  state.whole = new Promise((settle) => { state.settleWhole = settle; });
}

function appear() {
  if (state.frame !== null) cancelAnimationFrame(state.frame);
  const start = performance.now();
  state.progress = 0;
  const step = () => {
    const t = Math.min(1, (performance.now() - start) / APPEAR_MS);
    state.progress = 1 - (1 - t) * (1 - t);
    render();
    state.frame = t < 1 ? requestAnimationFrame(step) : null;
    if (t >= 1) drawnWhole();
  };
  state.frame = requestAnimationFrame(step);
}

// The appear animation is spent on the first payload that is seen: one that arrives while the
// window is hidden, or that has nothing to show (the render the page asks for at load, before any
// drag), is drawn at once and keeps it waiting.
function onRender(payload) {
  state.payload = payload;
  state.localHover = null;
  // WebKit repeats the mouse's last place to a page shown again. During a drag the real pointer
  // sends the page nothing, so that repeat would light the segment of the last drop: only a move
  // to another place counts after a render.
  state.staleMove = state.lastMove;
  expectWhole();
  const seen = document.visibilityState !== 'hidden' && (payload?.items?.length ?? 0) > 0;
  if (payload && payload.appeared === true && state.awaitingAppearance && seen) {
    state.awaitingAppearance = false;
    appear();
  } else {
    if (!payload || payload.appeared !== true) state.awaitingAppearance = true;
    state.progress = 1;
    render();
    // During the appear animation the payload is whole once the animation ends.
    if (state.frame === null) drawnWhole();
  }
}

function pointerPosition(root, event) {
  const box = root.getBoundingClientRect();
  return [event.clientX - box.left, event.clientY - box.top];
}

function attachPointer(root) {
  root.addEventListener('mousemove', (event) => {
    const items = state.payload?.items;
    if (!items || items.length === 0) return;
    const place = `${event.clientX},${event.clientY}`;
    state.lastMove = place;
    if (place === state.staleMove) return;
    state.staleMove = null;
    const [x, y] = pointerPosition(root, event);
    const hover = pageHitTest(x, y, items.length);
    // An unchanged hover draws the same picture; skipping it keeps the pager buttons in place
    // between a press and its release.
    if (hover === state.localHover) return;
    state.localHover = hover;
    render();
  });
  root.addEventListener('mouseleave', () => {
    if (state.localHover === null) return;
    state.localHover = null;
    render();
  });
  root.addEventListener('click', () => {
    if (state.localHover === null || !state.payload) return;
    invoke('wheel_commit', { index: state.localHover });
  });
}

function start() {
  const root = document.getElementById('wheel-root');
  attachPointer(root);
  // The native side asks this before it unveils a shown wheel.
  window.orbelWheelWhole = () => state.whole;
  window.orbel.listen('wheel:render', (event) => onRender(event.payload));
  // Paging by nothing sends the current render again, whatever reached the page before.
  invoke('wheel_page', { delta: 0 });
}

start();
