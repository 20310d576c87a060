// The live panel page: shows the frames the bench draws, sends the pointer
// and the aircraft controls to it, and lists what the modules send out.
//
// The bench updates the panel on its own clock.  The page holds one state
// request open at a time (the server answers it as soon as a newer frame
// exists), so it shows every update the connection can carry and never
// asks twice for the same frame.  Pictures come inside that answer, and
// only those that changed.
'use strict';

const MOUSE_LEFTSINGLE = 0x20000000;
const MOUSE_LEFTDRAG = 0x00800000;
const PSF_PER_PSI = 144;
const MAX_LOG_ROWS = 300;
// What the page says when the bench's server no longer answers at all.
const SERVER_GONE = 'The bench does not answer: gaugebench serve has stopped, or the connection to it is lost. ' +
  'Start it again and reload this page.';

// Figures the page measures about itself; the measuring script reads them.
const stats = (window.panelStats = {
  framesShown: 0,
  updatesPerSecond: 0,
  clickLatencies: [], // ms from pointer down to the first picture drawn after it
  sounds: [],         // {play, duration, sampleRate}
  problems: [],
  zoom: 0,            // the zoom the panel is shown at
});

const everyPicture = new URLSearchParams(location.search).has('all-pictures');

let panel = null;       // /api/panel
const gauges = new Map(); // name -> [{figure, face, img, shape, box}], one per place on the panel
const outlines = [];      // panel layout: the places of gauges the bench cannot run
let shownLight = null;    // panel layout: whose background is shown
let frame = 0;          // newest frame shown
let logCursor = 0;
let quietUntilSeq = 0;  // log entries up to here were there before the page opened: no sound
const awaitingPicture = []; // {t0, frame}
const frameTimes = [];
let firstFrameAt = 0;     // when the page showed its first frame

// ---- talking to the bench --------------------------------------------------

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, options);
  } catch (_) {
    // The browser's own words ("Failed to fetch") say nothing to the user.
    throw new Error(SERVER_GONE);
  }
  let answer = null;
  try {
    answer = await res.json();
  } catch (_) {
    answer = null;
  }
  if (!res.ok) {
    const sentence = answer && answer.error ? answer.error : `${res.status} ${res.statusText}`;
    throw new Error(sentence);
  }
  return answer;
}

let problemTimer = 0;
function showProblem(err) {
  const text = err instanceof Error ? err.message : String(err);
  stats.problems.push(text);
  const p = document.getElementById('problem');
  p.textContent = text;
  p.hidden = false;
  clearTimeout(problemTimer);
  problemTimer = setTimeout(() => { p.hidden = true; }, 8000);
}

// Pointer actions go one at a time and in order; while one is on its way,
// drags in the same gauge are merged into the newest position.
const pointerQueue = [];
let pointerBusy = false;

function sendPointer(action) {
  const last = pointerQueue[pointerQueue.length - 1];
  if (action.action === 'drag' && last && last.action === 'drag' && last.gauge === action.gauge) {
    pointerQueue[pointerQueue.length - 1] = action;
  } else {
    pointerQueue.push(action);
  }
  pumpPointer();
}

async function pumpPointer() {
  if (pointerBusy) return;
  pointerBusy = true;
  while (pointerQueue.length) {
    const a = pointerQueue.shift();
    try {
      const r = await call('POST', '/api/pointer', { gauge: a.gauge, x: a.x, y: a.y, action: a.action });
      if (a.t0 !== undefined) awaitingPicture.push({ t0: a.t0, frame: r.frame });
    } catch (err) {
      showProblem(err);
    }
  }
  pointerBusy = false;
}

// Each variable sends its newest value, one request at a time.
const variableSends = new Map(); // var -> {busy, next}

async function sendVariable(v, value) {
  let s = variableSends.get(v);
  if (!s) variableSends.set(v, (s = { busy: false, next: null }));
  s.next = value;
  if (s.busy) return;
  s.busy = true;
  while (s.next !== null) {
    const value = s.next;
    s.next = null;
    try {
      await call('POST', '/api/variable', { var: v, value });
    } catch (err) {
      showProblem(err);
    }
  }
  s.busy = false;
}

// ---- the panel -------------------------------------------------------------

// The zoom "Fit" stands for: the largest at which the whole panel shows in
// its column, beside the controls, and in the window's height.
let fitZoom = 1;

function zoom() {
  const chosen = document.getElementById('zoom').value;
  return chosen === 'fit' ? fitZoom : Number(chosen);
}

// Without a layout each gauge shows at its own size; with one, at its box
// on the window's background (in the background's pixels).  Either way
// gaugePoint turns a pointer position back into the gauge's own pixels.
function place(element, box, z) {
  element.style.left = `${box[0] * z}px`;
  element.style.top = `${box[1] * z}px`;
  element.style.width = `${box[2] * z}px`;
  element.style.height = `${box[3] * z}px`;
}

function sizeFaces(z = zoom(), labels = true) {
  const layout = panel.layout;
  if (layout) {
    const box = document.getElementById('panel');
    box.style.width = `${layout.width * z}px`;
    box.style.height = `${layout.height * z}px`;
  }
  for (const views of gauges.values()) {
    for (const g of views) {
      const [w, h] = g.box ? [g.box[2], g.box[3]] : [g.shape.width, g.shape.height];
      g.face.style.width = `${w * z}px`;
      g.face.style.height = `${h * z}px`;
      if (g.box) place(g.figure, g.box, z);
    }
  }
  for (const o of outlines) {
    place(o, o.box, z);
    if (labels) fitLabel(o);
  }
  stats.zoom = z;
}

// An outline's label keeps the gauge's name whole: the whole module!gauge
// on one line where it fits, else the module and the gauge on lines of
// their own (each broken after its "_" and spaces where it must), else the
// gauge's own name alone, broken so.  A box too small even for that has no
// label; the tooltip has the name and why it is an outline.
function fitLabel(o) {
  const label = o.firstElementChild;
  const name = o.dataset.name;
  const bang = name.indexOf('!');
  const roomX = o.clientWidth - 8;
  const roomY = o.clientHeight - 4;
  const words = (text) => text.split(/(?<=[_ ])/).flatMap((piece, i) => (i ? [document.createElement('wbr'), piece] : [piece]));
  const shows = (parts, wrap) => {
    label.replaceChildren(...parts);
    label.classList.toggle('wrapped', wrap);
    const r = label.getBoundingClientRect();
    return r.width <= roomX && r.height <= roomY;
  };
  if (shows([name], false)) return;
  if (bang >= 0 && shows([...words(name.slice(0, bang + 1)), document.createElement('br'), ...words(name.slice(bang + 1))], true)) return;
  if (shows(words(name.slice(bang + 1)), true)) return;
  label.replaceChildren();
}

// Whether the whole panel shows at zoom z: no wider than its column (plain
// gauges wrap onto more rows where they must, but none may stick out), and
// with the zoom's row below it inside the window's height.
function fitsAt(z) {
  const box = document.getElementById('panel');
  const scroller = document.getElementById('panel-scroll');
  sizeFaces(z, false);
  const options = document.querySelector('.view-options');
  const below = options.offsetHeight + parseFloat(getComputedStyle(options).marginTop) +
    parseFloat(getComputedStyle(document.querySelector('.layout')).paddingBottom);
  const r = box.getBoundingClientRect();
  const top = scroller.getBoundingClientRect().top + window.scrollY;
  const wide = panel.layout ? r.width > scroller.clientWidth : box.scrollWidth > box.clientWidth;
  return !wide && top + r.height + below <= window.innerHeight;
}

// The zoom "Fit" stands for, found by trying zooms (rows wrap and captions
// stay as they are, so the size does not simply grow with the zoom).
// Gauges without a layout are shown at whole zooms, pixel for pixel, where
// one fits; a layout is scaled smoothly, as the host scales a panel, in
// hundredths.
function fitPanel() {
  const most = (lo, hi, fits) => {
    // The largest of lo..hi that fits, or lo.
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (fits(mid)) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  let z;
  if (!panel.layout && fitsAt(1)) z = most(1, 16, fitsAt);
  else z = most(25, panel.layout ? 1600 : 100, (h) => fitsAt(h / 100)) / 100;
  fitZoom = z;
  document.querySelector('#zoom option[value="fit"]').textContent = `Fit (${z}x)`;
  sizeFaces();
}

// The gauge pixel under the pointer, or null outside the picture.
function gaugePoint(g, e) {
  const r = g.face.getBoundingClientRect();
  const x = Math.floor(((e.clientX - r.left) * g.shape.width) / r.width);
  const y = Math.floor(((e.clientY - r.top) * g.shape.height) / r.height);
  if (x < 0 || y < 0 || x >= g.shape.width || y >= g.shape.height) return null;
  return { x, y };
}

function buildGauge(shape) {
  const figure = document.createElement('figure');
  figure.className = 'gauge';
  figure.dataset.gauge = shape.name;
  const face = document.createElement('div');
  face.className = 'face';
  const img = document.createElement('img');
  img.alt = shape.name;
  img.draggable = false;
  const areas = document.createElement('div');
  areas.className = 'areas';
  for (const a of shape.areas) {
    const [left, top, width, height] = a.box;
    const box = document.createElement('div');
    box.className = 'area';
    box.style.left = `${(100 * left) / shape.width}%`;
    box.style.top = `${(100 * top) / shape.height}%`;
    box.style.width = `${(100 * width) / shape.width}%`;
    box.style.height = `${(100 * height) / shape.height}%`;
    const kinds = [];
    if (a.mask & MOUSE_LEFTSINGLE) kinds.push('click');
    if (a.mask & MOUSE_LEFTDRAG) kinds.push('drag');
    box.textContent = kinds.join(' ') || `0x${a.mask.toString(16)}`;
    keyboardArea(box, shape, a, areas.children.length + 1);
    areas.append(box);
  }
  face.append(img, areas);
  const caption = document.createElement('figcaption');
  caption.textContent = shape.name;
  figure.append(face, caption);

  const g = { figure, face, img, shape };
  face.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    startAudio();
    face.setPointerCapture(e.pointerId);
    const p = gaugePoint(g, e);
    if (p) sendPointer({ gauge: shape.name, x: p.x, y: p.y, action: 'click', t0: performance.now() });
  });
  // Movement with the button held goes only where an area takes drags (the
  // knob's lever strip): the host reports nothing elsewhere, and a stream of
  // "no area" lines would bury the log.
  const dragAreas = shape.areas.filter((a) => a.mask & MOUSE_LEFTDRAG).map((a) => a.box);
  const inDragArea = (p) => dragAreas.some(([l, t, w, h]) => p.x >= l && p.y >= t && p.x < l + w && p.y < t + h);
  face.addEventListener('pointermove', (e) => {
    if (!(e.buttons & 1) || !face.hasPointerCapture(e.pointerId)) return;
    const p = gaugePoint(g, e);
    if (p && inDragArea(p)) sendPointer({ gauge: shape.name, x: p.x, y: p.y, action: 'drag' });
  });
  return g;
}

// A mouse area worked from the keyboard: Tab reaches it; Enter or Space
// clicks its middle; in an area that takes drags (the knob's lever strip)
// the arrow keys move a pointer up and down it (Page Up and Down by a tenth,
// Home and End to its ends), dragging there as the mouse would.
function keyboardArea(box, shape, a, number) {
  const [left, top, width, height] = a.box;
  const clicks = Boolean(a.mask & MOUSE_LEFTSINGLE);
  const drags = Boolean(a.mask & MOUSE_LEFTDRAG);
  if (!clicks && !drags) return;
  const x = Math.min(shape.width - 1, left + Math.floor(width / 2));
  const yMin = Math.max(0, top);
  const yMax = Math.min(shape.height - 1, top + height - 1);
  let y = Math.min(yMax, top + Math.floor(height / 2));
  box.tabIndex = 0;
  box.setAttribute('role', drags ? 'slider' : 'button');
  box.setAttribute('aria-label', `${shape.name}, mouse area ${number}: ${drags ? 'drag up and down' : 'click'}`);
  if (drags) {
    box.setAttribute('aria-orientation', 'vertical');
    box.setAttribute('aria-valuemin', '0');
    box.setAttribute('aria-valuemax', String(yMax - yMin));
  }
  const showY = () => box.setAttribute('aria-valuenow', String(yMax - y));
  if (drags) showY();
  box.addEventListener('keydown', (e) => {
    const tenth = Math.max(1, Math.round((yMax - yMin) / 10));
    const moves = { ArrowUp: -1, ArrowDown: 1, PageUp: -tenth, PageDown: tenth };
    if (clicks && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      startAudio();
      sendPointer({ gauge: shape.name, x, y: top + Math.floor(height / 2), action: 'click', t0: performance.now() });
      return;
    }
    if (!drags) return;
    let next = y;
    if (e.key in moves) next = y + moves[e.key];
    else if (e.key === 'Home') next = yMin;
    else if (e.key === 'End') next = yMax;
    else return;
    e.preventDefault();
    y = Math.max(yMin, Math.min(yMax, next));
    showY();
    sendPointer({ gauge: shape.name, x, y, action: 'drag' });
  });
}

// ---- controls --------------------------------------------------------------

function describeValue(c, value) {
  // Two decimals, so that 2879 psf reads 19.99 psi, not a rounded 20.0 that
  // would look like the oil lamp's threshold.
  if (c.unit === 'psf') return `${Math.round(value)} psf (${(value / PSF_PER_PSI).toFixed(2)} psi)`;
  return String(Math.round(value * 1000) / 1000);
}

// A slider's step for the keyboard: a whole psi for a pressure, so that the
// arrow keys land on the lamps' thresholds (8 and 20 psi); a sixteenth of
// the lever's travel.  The number fields beside it take any value.
function keyboardStep(c) {
  if (c.unit === 'psf') return PSF_PER_PSI;
  return c.max - c.min >= 1024 ? (c.max - c.min) / 16 : c.step;
}

const controls = new Map(); // var -> {input, fields, output, busyUntil, control}

function buildControl(c) {
  const row = document.createElement('div');
  row.className = 'variable';
  const id = `var-${c.var}`;
  const label = document.createElement('label');
  label.htmlFor = id;
  const name = document.createElement('span');
  name.textContent = `${c.label} (${c.var})`;
  const output = document.createElement('output');
  output.htmlFor = id;
  label.append(name, output);
  const input = document.createElement('input');
  input.id = id;
  const entry = { input, fields: [], output, busyUntil: 0, control: c };
  const onOff = c.min === 0 && c.max === 1;
  if (onOff) {
    input.type = 'checkbox';
    row.classList.add('switch-row');
    row.append(input, label);
    input.addEventListener('change', () => {
      entry.busyUntil = performance.now() + 600;
      output.textContent = input.checked ? '1' : '0';
      sendVariable(c.var, input.checked ? 1 : 0);
    });
  } else {
    // A slider, and beside it the value as a number: in psf (what the
    // simulator reports) and psi for a pressure.  #var-N is the number in
    // the variable's own unit.
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = `${id}-slider`;
    slider.min = c.min;
    slider.max = c.max;
    slider.step = keyboardStep(c);
    slider.setAttribute('aria-label', `${c.label} (${c.var})${c.unit ? `, ${c.unit}` : ''}`);
    input.type = 'number';
    input.min = c.min;
    input.max = c.max;
    input.step = c.step;
    input.setAttribute('aria-label', `${c.label} (${c.var})${c.unit ? ` in ${c.unit}` : ''}`);
    const entryRow = document.createElement('div');
    entryRow.className = 'entry';
    const unit = (text) => {
      const u = document.createElement('span');
      u.className = 'unit';
      u.textContent = text;
      return u;
    };
    entryRow.append(slider, input);
    if (c.unit) entryRow.append(unit(c.unit));
    let psi = null;
    if (c.unit === 'psf') {
      psi = document.createElement('input');
      psi.type = 'number';
      psi.id = `${id}-psi`;
      psi.min = c.min / PSF_PER_PSI;
      psi.max = c.max / PSF_PER_PSI;
      psi.step = 0.01;
      psi.setAttribute('aria-label', `${c.label} (${c.var}) in psi`);
      entryRow.append(psi, unit('psi'));
    }
    // What a number field refuses, said under the fields.
    const problem = document.createElement('p');
    problem.className = 'field-problem';
    problem.id = `${id}-problem`;
    problem.setAttribute('role', 'alert');
    problem.hidden = true;
    for (const f of [input, psi].filter(Boolean)) f.setAttribute('aria-describedby', problem.id);
    row.append(label, entryRow, problem);
    entry.slider = slider;
    entry.psi = psi;
    entry.problem = problem;
    entry.fields = [slider, input, psi].filter(Boolean);
    const show = (value, except) => {
      if (except !== slider) slider.value = value;
      if (except !== input) input.value = String(Math.round(value * 1000) / 1000);
      if (psi && except !== psi) psi.value = (value / PSF_PER_PSI).toFixed(2);
      output.textContent = describeValue(c, value);
    };
    entry.show = show;
    // A value out of range or no number at all is not sent: the field says
    // so at once (or, for a field left empty, as it is left), and shows the
    // aircraft's value again once it is left, so that no number stays shown
    // that the aircraft does not have.
    const range = (field) => (field === psi
      ? { lo: c.min / PSF_PER_PSI, hi: c.max / PSF_PER_PSI, unit: 'psi' }
      : { lo: c.min, hi: c.max, unit: c.unit });
    const refuse = (field) => {
      const { lo, hi, unit } = range(field);
      const u = unit ? ` ${unit}` : '';
      const what = c.label.charAt(0).toUpperCase() + c.label.slice(1);
      const typed = field.value.trim();
      const keeps = entry.current === undefined ? '' : ` The aircraft keeps ${describeValue(c, entry.current)}.`;
      problem.textContent = typed === ''
        ? `${what} needs a number from ${lo} to ${hi}${u}; none was sent.${keeps}`
        : `${what} takes ${lo} to ${hi}${u}: ${typed}${u} is not sent.${keeps}`;
      problem.hidden = false;
      field.setAttribute('aria-invalid', 'true');
      entry.refused = field;
    };
    const accept = () => {
      problem.hidden = true;
      for (const f of [input, psi].filter(Boolean)) f.removeAttribute('aria-invalid');
      entry.refused = null;
    };
    const take = (field, value) => {
      if (field !== slider && field.value.trim() === '') return; // still being typed: judged when left
      if (!Number.isFinite(value) || value < c.min || value > c.max) {
        refuse(field);
        return;
      }
      accept();
      entry.busyUntil = performance.now() + 600;
      show(value, field);
      sendVariable(c.var, value);
    };
    let hideTimer = 0;
    const leave = (field) => {
      if (field.value.trim() === '') refuse(field);
      if (entry.refused !== field) return;
      field.removeAttribute('aria-invalid');
      entry.refused = null;
      if (entry.current !== undefined) show(entry.current);
      // The sentence stays a while after the field shows the aircraft's value again.
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => { if (!entry.refused) problem.hidden = true; }, 8000);
    };
    slider.addEventListener('input', () => take(slider, Number(slider.value)));
    input.addEventListener('input', () => take(input, Number(input.value)));
    if (psi) psi.addEventListener('input', () => take(psi, Math.round(Number(psi.value) * PSF_PER_PSI * 100) / 100));
    for (const f of [input, psi].filter(Boolean)) {
      f.addEventListener('change', () => leave(f));
      f.addEventListener('blur', () => leave(f));
    }
  }
  controls.set(c.var, entry);
  return row;
}

function showVariables(values) {
  const now = performance.now();
  for (const [v, entry] of controls) {
    const value = values[String(v)];
    if (value === undefined || value === null) continue;
    entry.current = value;
    // Leave a control alone while the user is working it.
    if (now < entry.busyUntil) continue;
    if (entry.fields.some((f) => f.matches(':active') || (f.type === 'number' && f === document.activeElement))) continue;
    if (entry.input.type === 'checkbox') {
      entry.input.checked = value !== 0;
      entry.output.textContent = String(value);
    } else {
      entry.show(value);
    }
  }
}

// ---- the log ---------------------------------------------------------------

function hex(n) {
  return `0x${(n >>> 0).toString(16).padStart(8, '0')}`;
}

// As the docs write event values: 0xFFFF1001.
function hexUpper(n) {
  return `0x${(n >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

// A variable as the controls name it, with its value in the docs' units.
function variableText(v, value) {
  const c = panel && panel.controls.find((x) => x.var === v);
  if (!c) return `variable ${v} = ${value}`;
  return `${c.label.toLowerCase()} (${v}) = ${describeValue(c, value)}`;
}

// An event as the docs write it: its number and name, its value in decimal
// and hex, and what the value means where it is more than a number (the
// knob's feather value).
function eventText(e) {
  const known = panel && panel.events && panel.events.find((x) => x.event === e.event);
  const meaning = known && known.values.find((v) => v.value === e.value);
  return `event ${e.event}${known ? ` (${known.name})` : ''}, value ${e.value} (${hexUpper(e.value)})` +
    (meaning ? `: ${meaning.name}` : '');
}

function summary(e) {
  if (e.call === 'trigger_key_event') return ['event', eventText(e)];
  if (e.call === 'sound_load') return ['sound', `sound_load SOUND ${e.id} -> ${e.result}, handle ${e.handle}${e.error ? ` (${e.error})` : ''}`];
  if (e.call === 'sound_play') return ['sound', `sound_play handle ${e.handle} -> ${e.result}${e.error ? ` (${e.error})` : e.result ? ' (played)' : ''}`];
  if (e.call === 'sound_release') return ['sound', `sound_release handle ${e.handle}`];
  if (e.mouse) {
    // The trace names the event; older traces carry only the flags.
    const kind = e.event || (e.flags === MOUSE_LEFTSINGLE ? 'click' : e.flags === MOUSE_LEFTDRAG ? 'drag' : hex(e.flags));
    const where = e.area === null ? 'no area' : `area ${e.area} at ${e.at[0]},${e.at[1]}`;
    return ['pointer', `${kind} at ${e.mouse[0]},${e.mouse[1]}: ${where}`];
  }
  if (e.model !== undefined) return ['model', `aircraft: ${variableText(e.var, e.value)}`];
  if (e.set !== undefined) return ['set', `page: ${variableText(e.set, e.value)}`];
  if (e.light !== undefined) return ['light', `page: panel lights ${e.light ? 'on (night)' : 'off (day)'}`];
  if (e.reset !== undefined) return ['reset', 'page: the panel reset: every module loaded afresh, every variable 0, lights off'];
  if (e.stopped !== undefined) return ['stopped', `stopped: ${e.stopped}`];
  return ['other', JSON.stringify(e)];
}

function addLog(entries) {
  const list = document.getElementById('log');
  for (const e of entries) {
    const [kind, text] = summary(e);
    const li = document.createElement('li');
    li.dataset.kind = kind;
    li.dataset.seq = e.seq;
    if (e.call === 'trigger_key_event') li.dataset.event = e.event;
    li.title = JSON.stringify(e);
    const when = document.createElement('span');
    when.className = 'when';
    when.textContent = `#${e.frame}`;
    const who = document.createElement('span');
    who.className = 'who';
    who.textContent = e.gauge || '';
    if (e.gauge) who.title = e.gauge;
    const what = document.createElement('span');
    what.className = 'what';
    what.textContent = text;
    li.append(when, who, what);
    list.prepend(li);
    if (e.call === 'sound_play' && e.play && e.seq > quietUntilSeq) playSound(e.play);
  }
  while (list.children.length > MAX_LOG_ROWS) list.lastElementChild.remove();
}

// ---- sound -------------------------------------------------------------------

let audio = null;

// Browsers let a page make sound only after the user has done something on
// it, so the audio context starts with the first pointer press.
function startAudio() {
  if (!audio) {
    try {
      audio = new AudioContext();
    } catch (_) {
      audio = null;
    }
  }
  if (audio && audio.state === 'suspended') audio.resume();
}

async function playSound(play) {
  try {
    const res = await fetch(`/api/sound/${play}.wav`);
    if (!res.ok) throw new Error(`the click sound ${play} could not be fetched (${res.status})`);
    const bytes = await res.arrayBuffer();
    startAudio();
    if (!audio) return;
    const buffer = await audio.decodeAudioData(bytes);
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.start();
    stats.sounds.push({ play, duration: buffer.duration, sampleRate: buffer.sampleRate });
  } catch (err) {
    showProblem(err);
  }
}

// ---- state -------------------------------------------------------------------

async function applyState(s) {
  const decoded = [];
  for (const [name, info] of Object.entries(s.gauges)) {
    for (const g of gauges.get(name) || []) {
      if (info.picture) {
        g.img.src = info.picture;
        decoded.push(g.img.decode().catch(() => {}));
      }
      g.figure.classList.toggle('stopped', Boolean(info.stopped));
      g.figure.title = info.stopped ? `stopped: ${info.stopped}` : '';
    }
  }
  await Promise.all(decoded);

  const now = performance.now();
  if (s.frame > frame) {
    frame = s.frame;
    stats.framesShown += 1;
    frameTimes.push(now);
    if (!firstFrameAt) firstFrameAt = now;
    while (frameTimes.length && frameTimes[0] < now - 1000) frameTimes.shift();
    // Counted over a whole second only: in the page's first second the
    // count would be of part of one.
    if (now - firstFrameAt >= 1000) stats.updatesPerSecond = frameTimes.length;
  }
  for (let i = awaitingPicture.length - 1; i >= 0; --i) {
    if (frame > awaitingPicture[i].frame) {
      const ms = now - awaitingPicture[i].t0;
      stats.clickLatencies.push(ms);
      document.getElementById('latency').textContent = `${ms.toFixed(0)} ms`;
      awaitingPicture.splice(i, 1);
    }
  }
  document.getElementById('frame').textContent = String(frame);
  document.getElementById('rate').textContent = now - firstFrameAt >= 1000 ? String(stats.updatesPerSecond) : 'counting';
  const light = document.getElementById('light');
  if (now > (light.busyUntil || 0)) light.checked = s.light;
  document.body.classList.toggle('night', s.light);
  const [r, g, b] = panel.panel_colour[s.light ? 'on' : 'off'];
  document.getElementById('panel').style.backgroundColor = `rgb(${r}, ${g}, ${b})`;
  if (panel.layout && shownLight !== s.light) {
    shownLight = s.light;
    document.getElementById('panel').style.backgroundImage = `url("${panel.layout.background[s.light ? 'on' : 'off']}")`;
  }
  showVariables(s.variables);
  addLog(s.log);
  logCursor = s.log_next;
}

function setConnection(text) {
  document.getElementById('connection').textContent = text;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The first answer has every picture (all changed after frame 0) and the
// log so far; sounds played before the page opened are listed, not played.
async function follow() {
  let first = true;
  let lostSaid = false; // the sentence is shown once per loss
  for (;;) {
    try {
      const pictures = everyPicture ? 'all' : String(frame);
      const s = await call('GET', `/api/state?wait=${frame}&since=${logCursor}&pictures=${pictures}`);
      if (s.frame < frame || s.log_last < logCursor) {
        // The bench was started again: begin anew.
        location.reload();
        return;
      }
      if (first) quietUntilSeq = s.log_last;
      first = false;
      await applyState(s);
      setConnection('live');
    } catch (err) {
      setConnection('lost, retrying');
      if (!lostSaid) showProblem(err);
      lostSaid = true;
      await sleep(1000);
      continue;
    }
    lostSaid = false;
  }
}

async function start() {
  try {
    panel = await call('GET', '/api/panel');
  } catch (err) {
    setConnection('no bench');
    showProblem(err);
    return;
  }
  const box = document.getElementById('panel');
  if (panel.layout) {
    box.classList.add('laid-out');
    box.setAttribute('aria-label', panel.layout.title || panel.layout.window);
    for (const p of panel.layout.places) {
      if (p.gauge) {
        const g = buildGauge(panel.gauges.find((shape) => shape.name === p.gauge));
        g.box = p.box;
        g.figure.dataset.place = p.key;
        g.figure.title = p.name;
        if (!gauges.has(p.gauge)) gauges.set(p.gauge, []);
        gauges.get(p.gauge).push(g);
        box.append(g.figure);
      } else {
        const o = document.createElement('div');
        o.className = 'outline';
        o.dataset.place = p.key;
        o.dataset.name = p.name;
        o.append(document.createElement('span'));
        o.title = `${p.name}: ${p.outline}`;
        o.box = p.box;
        outlines.push(o);
        box.append(o);
      }
    }
  } else {
    for (const shape of panel.gauges) {
      const g = buildGauge(shape);
      gauges.set(shape.name, [g]);
      box.append(g.figure);
    }
  }
  const variables = document.getElementById('variables');
  for (const c of panel.controls) variables.append(buildControl(c));
  fitPanel();
  // Fit again when the window or the panel's column changes size.
  let columnWidth = document.getElementById('panel-scroll').clientWidth;
  // A zoom the user chose stays as it is.
  const zoomChoice = document.getElementById('zoom');
  new ResizeObserver(() => {
    const w = document.getElementById('panel-scroll').clientWidth;
    if (w !== columnWidth) {
      columnWidth = w;
      if (zoomChoice.value === 'fit') fitPanel();
    }
  }).observe(document.getElementById('panel-scroll'));
  window.addEventListener('resize', () => {
    if (zoomChoice.value === 'fit') fitPanel();
  });

  zoomChoice.addEventListener('change', () => (zoomChoice.value === 'fit' ? fitPanel() : sizeFaces()));
  document.getElementById('show-areas').addEventListener('change', (e) => {
    box.classList.toggle('show-areas', e.target.checked);
  });
  const light = document.getElementById('light');
  light.addEventListener('change', async () => {
    light.busyUntil = performance.now() + 600;
    try {
      await call('POST', '/api/light', { on: light.checked });
    } catch (err) {
      showProblem(err);
    }
  });
  document.getElementById('reset').addEventListener('click', async () => {
    try {
      await call('POST', '/api/reset', {});
      for (const entry of controls.values()) entry.busyUntil = 0;
      light.busyUntil = 0;
    } catch (err) {
      showProblem(err);
    }
  });
  document.getElementById('clear-log').addEventListener('click', () => {
    document.getElementById('log').replaceChildren();
  });
  document.addEventListener('pointerdown', startAudio);
  follow();
}

start();
