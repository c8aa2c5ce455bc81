// The viewer page: the photograph fitted to the window, refocused where it is clicked. At most one
// render is asked for at a time; while it runs, only the latest settings wait for their turn.
'use strict';

const token = new URLSearchParams(location.search).get('t') || '';
const $ = (id) => document.getElementById(id);
const picture = $('picture');
const frame = $('frame');
const stage = $('stage');
const marker = $('marker');
const statusLine = $('status');

// What the page shows, and figures a test (or a curious user) can read.
const viewer = {
  info: null,
  state: { x: 0, y: 0, f: 2, blades: 9, rotation: 0, roundness: 0, highlights: 6, range: 0,
    front: 1, behind: 1, mode: 'classic' },
  shown: null,        // the settings of the render on screen
  renders: 0,         // renders painted
  latencies: [],      // ms from a click to its render painted
  busy: false,
  lastBlob: null,     // the picture on screen, as received
  originalBlob: null, // the photograph as shown while Space is held
};
window.viewer = viewer;

let pending = false;
let clickedAt = null;
let pictureUrl = null;
let originalUrl = null;
let originalShown = false;

function url(path, params) {
  const q = new URLSearchParams({ t: token, ...params });
  return path + '?' + q.toString();
}

function say(text, error) {
  statusLine.textContent = text;
  statusLine.classList.toggle('error', !!error);
}

// The width the picture is shown at, in device pixels, and the width it is rendered at.
function renderWidth() {
  const w = Math.round(frame.clientWidth * (window.devicePixelRatio || 1));
  return Math.max(16, Math.min(w, viewer.info.width));
}

function renderParams() {
  const s = viewer.state;
  return { x: s.x, y: s.y, f: s.f, blades: s.blades, rotation: s.rotation,
    roundness: s.roundness, highlights: s.highlights, range: s.range, front: s.front,
    behind: s.behind, mode: s.mode };
}

function layout() {
  const info = viewer.info;
  const scale = Math.min(stage.clientWidth / info.width, stage.clientHeight / info.height);
  frame.style.width = Math.max(1, Math.floor(info.width * scale)) + 'px';
  frame.style.height = Math.max(1, Math.floor(info.height * scale)) + 'px';
  placeMarker();
}

function placeMarker() {
  const info = viewer.info;
  const s = viewer.state;
  marker.style.left = ((s.x + 0.5) / info.width * 100) + '%';
  marker.style.top = ((s.y + 0.5) / info.height * 100) + '%';
  marker.hidden = false;
}

async function errorText(res) {
  try {
    return (await res.json()).error || res.statusText;
  } catch (e) {
    return res.statusText;
  }
}

function nextFrame() {
  // The callback of the second frame runs once the first, with the new picture, is painted.
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// Asks for a render of the current settings; coalesced with any already waiting.
async function refresh() {
  pending = true;
  if (viewer.busy) return;
  viewer.busy = true;
  document.body.dataset.busy = '1';
  while (pending) {
    pending = false;
    const asked = { ...renderParams(), w: renderWidth() };
    const since = clickedAt;
    let res;
    try {
      res = await fetch(url('/render', asked));
    } catch (e) {
      say('the viewer stopped: ' + e.message, true);
      break;
    }
    if (res.status === 409) {
      pending = true;  // another page of this server asked in between
      continue;
    }
    if (!res.ok) {
      say(await errorText(res), true);
      continue;
    }
    const blob = await res.blob();
    const next = URL.createObjectURL(blob);
    const img = new Image();
    img.src = next;
    try {
      await img.decode();
    } catch (e) {
      URL.revokeObjectURL(next);
      say('the picture could not be decoded', true);
      continue;
    }
    if (!originalShown) picture.src = next;
    if (pictureUrl) URL.revokeObjectURL(pictureUrl);
    pictureUrl = next;
    viewer.lastBlob = blob;
    await nextFrame();
    viewer.shown = asked;
    viewer.renders += 1;
    if (since !== null && clickedAt === since) {
      viewer.latencies.push(performance.now() - since);
      clickedAt = null;
    }
    say(`(${asked.x}, ${asked.y}) f/${asked.f}: ${res.headers.get('X-Render-Ms')} ms`);
  }
  viewer.busy = false;
  document.body.dataset.busy = '';
  document.body.dataset.renders = String(viewer.renders);
}

// Slider and field pairs: moving either sets the other and asks for a render.
function bind(name, toState, fromState) {
  const slider = $(name);
  const field = $(name + '-value');
  const set = (value) => {
    viewer.state[name] = toState(Number(value));
    slider.value = fromState(viewer.state[name]);
    if (field.tagName === 'OUTPUT') field.textContent = viewer.state[name] === 0 ? 'circle' :
      String(viewer.state[name]);
    else field.value = viewer.state[name];
    refresh();
  };
  slider.addEventListener('input', () => set(slider.value));
  if (field.tagName !== 'OUTPUT') {
    field.addEventListener('change', () => {
      const v = Number(field.value);
      if (field.value === '' || Number.isNaN(v) || v < Number(field.min) ||
          v > Number(field.max)) {
        field.value = viewer.state[name];
        return;
      }
      set(v);
    });
  }
}

const same = (v) => v;
bind('f', same, same);
bind('blades', (v) => (v < 5 ? 0 : v), (v) => (v === 0 ? 4 : v));
bind('rotation', same, same);
bind('roundness', same, same);
bind('highlights', same, same);
bind('range', same, same);
bind('front', same, same);
bind('behind', same, same);

$('mode').addEventListener('change', (e) => {
  viewer.state.mode = e.target.value;
  refresh();
});

picture.addEventListener('pointerdown', (e) => {
  if (!viewer.info || e.button !== 0) return;
  const r = picture.getBoundingClientRect();
  const info = viewer.info;
  const x = Math.floor((e.clientX - r.left) / r.width * info.width);
  const y = Math.floor((e.clientY - r.top) / r.height * info.height);
  viewer.state.x = Math.min(info.width - 1, Math.max(0, x));
  viewer.state.y = Math.min(info.height - 1, Math.max(0, y));
  if (clickedAt === null) clickedAt = performance.now();
  placeMarker();
  refresh();
});

async function showOriginal(on) {
  if (on === originalShown) return;
  originalShown = on;
  if (on) {
    const w = renderWidth();
    if (!originalUrl || originalUrl.width !== w) {
      const res = await fetch(url('/photo', { w }));
      if (!res.ok) return say(await errorText(res), true);
      if (originalUrl) URL.revokeObjectURL(originalUrl.href);
      viewer.originalBlob = await res.blob();
      originalUrl = { href: URL.createObjectURL(viewer.originalBlob), width: w };
    }
    if (originalShown) picture.src = originalUrl.href;
  } else if (pictureUrl) {
    picture.src = pictureUrl;
  }
  document.body.dataset.original = on ? '1' : '';
}

function showDepth(on) {
  const depth = $('depth');
  if (on && !depth.src) depth.src = url('/depth', {});
  depth.hidden = !on;
  $('show-depth').checked = on;
}

$('show-depth').addEventListener('change', (e) => showDepth(e.target.checked));
const original = $('original');
original.addEventListener('pointerdown', () => showOriginal(true));
for (const ev of ['pointerup', 'pointerleave', 'pointercancel']) {
  original.addEventListener(ev, () => showOriginal(false));
}
document.addEventListener('keydown', (e) => {
  if (e.target.tagName === 'INPUT' && e.target.type === 'number') return;
  if (e.code === 'Space') {
    e.preventDefault();
    showOriginal(true);
  } else if (e.code === 'KeyD' && !e.repeat) {
    showDepth($('depth').hidden);
  }
});
document.addEventListener('keyup', (e) => {
  if (e.code === 'Space') showOriginal(false);
});

$('save').addEventListener('click', async () => {
  const button = $('save');
  button.disabled = true;
  say('saving the full-size picture...');
  try {
    const res = await fetch(url('/save', renderParams()), { method: 'POST' });
    if (!res.ok) {
      say(await errorText(res), true);
    } else {
      const saved = await res.json();
      document.body.dataset.saved = saved.file;
      say(`saved ${saved.file} (${saved.width} x ${saved.height}, ${saved.ms} ms)`);
    }
  } catch (e) {
    say('the viewer stopped: ' + e.message, true);
  }
  button.disabled = false;
});
$('download').addEventListener('click', () => {
  $('download').href = url('/download', renderParams());
});

let resizeTimer = null;
window.addEventListener('resize', () => {
  if (!viewer.info) return;
  layout();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    if (viewer.shown && viewer.shown.w !== renderWidth()) refresh();
  }, 150);
});

async function start() {
  const res = await fetch(url('/info', {}));
  if (!res.ok) return say(await errorText(res), true);
  const info = await res.json();
  viewer.info = info;
  document.title = info.name + ' - zeb-refocus';
  $('name').textContent = info.name;
  viewer.state.x = Math.floor(info.width / 2);
  viewer.state.y = Math.floor(info.height / 2);
  $('mode-control').hidden = !(info.modes && info.modes.length > 1);
  layout();
  // The photograph at once, the first render over it as soon as it is ready.
  picture.src = url('/photo', { w: renderWidth() });
  say(`${info.width} x ${info.height} on ${info.device}`);
  await refresh();
  document.body.dataset.ready = '1';
}

start();
