// The live panel page in a real browser: each row does what a designer
// would do with the mouse or the controls and checks what the page then
// shows: the pictures (read back from the page's own <img> elements), the
// log and the controls.  Rows run in order on one page, as one session.
// A screenshot of every state goes to ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { gauges, startBench } from './bench_server.mjs';
import { gauge, variable, variables } from './facts.mjs';
import { openBrowser, until } from './browser.mjs';

const artifacts = process.env.ARTIFACTS || path.resolve('test-artifacts', 'browser');
const FUEL = 'Wexa_Warn_Fuel_Press';
const OIL = 'Wexa_Warn_Oil';
const KNOB = 'Wexa_Prop_Control';
const SWITCH = 'Wexa_Switch_Boost_Pump';
// Their variables, events and the oil lamp's threshold: the gauge table's.
const OIL_VAR = variable('oil_pressure');
const OIL_PSI = gauge(OIL).thresholdPsi;
const OIL_AT = OIL_PSI * 144;  // psf
const LEVER_VAR = variable('prop_lever');
const FEATHERED_VAR = variable('prop_feathered');
const PUMP_VAR = variable('boost_pump');
const [LEVER_EVENT] = gauge(KNOB).sends;
const [TOGGLE_EVENT] = gauge(SWITCH).sends;
const KNOB_PIVOT = [83, 80]; // where the ring knob turns, in the knob's pixels
const CLICK_SECONDS = 127 / 22050; // the switch's click: 127 samples at 22050 per second

let bench;
let browser;
let page;
let problems;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  bench = await startBench();
  browser = await openBrowser();
  ({ page, problems } = await browser.newPage());
  await page.goto(bench.url);
});

after(async () => {
  await browser?.close();
  if (bench) assert.equal(await bench.stop(), 0, `gaugebench serve did not stop cleanly:\n${bench.output()}`);
});

// ---- reading the page -------------------------------------------------------

// The picture a gauge's <img> shows now, as RGBA bytes.  Between a new
// picture's arrival and its decoding the <img> has none: wait for it.
async function picture(name) {
  for (let tries = 0; tries < 40; tries++) {
    const p = await readPicture(name);
    if (p) return p;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`${name}: the page shows no picture`);
}

async function readPicture(name) {
  return page.evaluate((name) => {
    const img = document.querySelector(`figure[data-gauge="${name}"] img`);
    if (!img || !img.complete || !img.naturalWidth) return null;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { width: c.width, height: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, name);
}

function pixel(p, x, y) {
  const i = (y * p.width + x) * 4;
  return p.data.slice(i, i + 3);
}

// Where the white index dot of the knob is, as a clockwise angle from
// straight up about the pivot; it circles the pivot 34 pixels out.
function dotAngle(p) {
  let sx = 0;
  let sy = 0;
  let n = 0;
  for (let y = 0; y < p.height; y++) {
    for (let x = 0; x < p.width; x++) {
      const r = Math.hypot(x - KNOB_PIVOT[0], y - KNOB_PIVOT[1]);
      const [R, G, B] = pixel(p, x, y);
      if (r >= 26 && r <= 42 && R >= 200 && G >= 200 && B >= 200) {
        sx += x;
        sy += y;
        n++;
      }
    }
  }
  if (n < 10) return null;
  return (Math.atan2(sx / n - KNOB_PIVOT[0], -(sy / n - KNOB_PIVOT[1])) * 180) / Math.PI;
}

function angleOff(angle, want) {
  return Math.abs(((angle - want + 540) % 360) - 180);
}

// Pixels of the switch's lever in the rows where only the raised lever reaches.
function leverTopPixels(p, panelColour) {
  let n = 0;
  for (let y = 3; y <= 12; y++) {
    for (let x = 4; x <= 26; x++) if (pixel(p, x, y).some((c, i) => c !== panelColour[i])) n++;
  }
  return n;
}

const lampLit = (p) => { const [r, g] = pixel(p, 32, 32); return r > 200 && g > 150; };
const lampDark = (p) => { const [r, g] = pixel(p, 32, 32); return r < 170 && g < 60; };

function brightness(p) {
  let sum = 0;
  for (let i = 0; i < p.data.length; i += 4) sum += p.data[i] + p.data[i + 1] + p.data[i + 2];
  return sum / (p.data.length / 4) / 3;
}

async function logHas(event, value) {
  return page.evaluate(([event, value]) => [...document.querySelectorAll(`#log li[data-event="${event}"]`)]
    .some((li) => JSON.parse(li.title).value === value), [event, value]);
}

async function control(v) {
  return page.evaluate((v) => {
    const input = document.getElementById(`var-${v}`);
    return input.type === 'checkbox' ? (input.checked ? 1 : 0) : Number(input.value);
  }, v);
}

// ---- acting on the page -----------------------------------------------------

async function face(name) {
  const box = await page.locator(`figure[data-gauge="${name}"] .face`).boundingBox();
  const shape = (await panelInfo()).gauges.find((g) => g.name === name);
  return { at: (x, y) => [box.x + ((x + 0.5) * box.width) / shape.width, box.y + ((y + 0.5) * box.height) / shape.height] };
}

let panelCache = null;
async function panelInfo() {
  panelCache ||= await page.evaluate(() => fetch('/api/panel').then((r) => r.json()));
  return panelCache;
}

async function clickAt(name, x, y) {
  const f = await face(name);
  await page.mouse.click(...f.at(x, y));
}

async function dragIn(name, x, fromY, toY) {
  const f = await face(name);
  await page.mouse.move(...f.at(x, fromY));
  await page.mouse.down();
  const step = fromY > toY ? -3 : 3;
  for (let y = fromY; step < 0 ? y > toY : y < toY; y += step) await page.mouse.move(...f.at(x, y));
  await page.mouse.move(...f.at(x, toY));
  await page.mouse.up();
}

// ---- the rows ----------------------------------------------------------------

let knobUnlit = null;
let serverStopped = false;

const rows = [
  {
    name: 'the page opens with the gauges of the table in their start state',
    shot: '01-opened',
    act: async () => {},
    check: async () => {
      const names = await until('every gauge with its picture', async () => {
        const got = await page.evaluate(() => [...document.querySelectorAll('figure.gauge')]
          .filter((f) => f.querySelector('img').naturalWidth > 0).map((f) => f.dataset.gauge));
        return { ok: got.length === gauges.length, got };
      });
      assert.deepEqual(names.got, gauges);
      for (const shape of (await panelInfo()).gauges) {
        const p = await picture(shape.name);
        assert.deepEqual([p.width, p.height], [shape.width, shape.height], `${shape.name}: picture size`);
      }
      assert.ok(lampLit(await picture(FUEL)), 'fuel lamp lit at 0 psf');
      assert.ok(lampLit(await picture(OIL)), 'oil lamp lit at 0 psf');
      assert.equal(leverTopPixels(await picture(SWITCH), (await panelInfo()).panel_colour.off), 0, 'switch lever down');
      const angle = dotAngle(await picture(KNOB));
      assert.ok(angle !== null && angleOff(angle, 180) < 12, `knob dot points down at lever 0, got ${angle}`);
    },
  },
  {
    name: 'a click on the switch flips its lever, logs its event and plays the click',
    shot: '02-switch-clicked',
    act: () => clickAt(SWITCH, 15, 25),
    check: async () => {
      const panelColour = (await panelInfo()).panel_colour.off;
      await until('switch lever up', async () => {
        const got = leverTopPixels(await picture(SWITCH), panelColour);
        return { ok: got > 30, got: `${got} lever pixels in rows 3 to 12` };
      });
      assert.ok(await logHas(TOGGLE_EVENT, 0), `event ${TOGGLE_EVENT} with value 0 in the log`);
      assert.equal(await control(PUMP_VAR), 1, `boost pump control follows variable ${PUMP_VAR}`);
      const sounds = await until('the click played', async () => {
        const got = await page.evaluate(() => window.panelStats.sounds);
        return { ok: got.length === 1, got };
      });
      assert.ok(Math.abs(sounds.got[0].duration - CLICK_SECONDS) < 0.0005, `click lasts ${CLICK_SECONDS} s, got ${sounds.got[0].duration}`);
    },
  },
  {
    // The bench interpolates between the calibration angles as numbers
    // (-177.9 at lever 0, -2.1 at 16384), so halfway the dot points left,
    // towards the strip.
    name: 'a drag up the lever strip sends the lever and turns the knob',
    shot: '03-lever-dragged',
    act: () => dragIn(KNOB, 20, 130, 72),
    check: async () => {
      await until('knob dot turned to the left (lever 8192)', async () => {
        const got = dotAngle(await picture(KNOB));
        return { ok: got !== null && angleOff(got, -90) < 12, got: `dot at ${got} degrees` };
      });
      assert.ok(await logHas(LEVER_EVENT, 8192), `event ${LEVER_EVENT} with 8192 in the log`);
      assert.equal(await control(LEVER_VAR), 8192, `lever control follows variable ${LEVER_VAR}`);
      knobUnlit = await picture(KNOB);
    },
  },
  {
    name: 'a click on the knob pulls it out and the propeller feathers',
    shot: '04-knob-pulled',
    act: () => clickAt(KNOB, 80, 90),
    check: async () => {
      await until('the pulled-out knob with its dot at the top', async () => {
        const [r, g, b] = pixel(await picture(KNOB), 93, 59);
        return { ok: r >= 200 && g >= 200 && b >= 200, got: `(93, 59) is rgb(${r}, ${g}, ${b})` };
      });
      assert.ok(await logHas(LEVER_EVENT, -61439), 'the feather value 0xFFFF1001 in the log');
      const text = await page.evaluate((e) => [...document.querySelectorAll(`#log li[data-event="${e}"] .what`)].map((w) => w.textContent), LEVER_EVENT);
      assert.ok(text.includes(`event ${LEVER_EVENT} (propeller lever), value -61439 (0xFFFF1001): the feather value`),
        `the feather value in hex beside its decimal, and named: ${text}`);
      await until(`variable ${FEATHERED_VAR} turns 1 once feathered`, async () => {
        const got = await control(FEATHERED_VAR);
        return { ok: got === 1, got };
      });
    },
  },
  {
    name: 'oil pressure below its threshold lights the oil lamp',
    shot: '05-oil-below-threshold',
    act: async () => {
      await page.locator(`#var-${OIL_VAR}`).fill(String(OIL_AT));
      await until(`oil lamp dark at ${OIL_AT} psf`, async () => ({ ok: lampDark(await picture(OIL)), got: pixel(await picture(OIL), 32, 32) }));
      await page.locator(`#var-${OIL_VAR}`).fill(String(OIL_AT - 1));
    },
    check: async () => {
      await until(`oil lamp lit at ${OIL_AT - 1} psf`, async () => ({ ok: lampLit(await picture(OIL)), got: pixel(await picture(OIL), 32, 32) }));
      assert.ok(lampDark(await picture(FUEL)) === false, 'fuel lamp still lit');
    },
  },
  {
    name: 'oil pressure at its threshold darkens the oil lamp',
    shot: '06-oil-at-threshold',
    act: () => page.locator(`#var-${OIL_VAR}`).fill(String(OIL_AT)),
    check: async () => {
      await until(`oil lamp dark at ${OIL_AT} psf`, async () => ({ ok: lampDark(await picture(OIL)), got: pixel(await picture(OIL), 32, 32) }));
    },
  },
  {
    // A value out of range is not sent, and the field says so; once left,
    // it shows the aircraft's value again, never a number the aircraft
    // does not have.
    name: 'a number field refuses a value out of range with a sentence, and shows the aircraft\'s value once left',
    shot: '06b-field-refused',
    act: () => page.locator(`#var-${OIL_VAR}`).fill('-5'),
    check: async () => {
      const refused = async (field) => page.evaluate((id) => ({
        invalid: document.getElementById(id).getAttribute('aria-invalid'),
        shown: document.getElementById(id).value,
        said: document.getElementById(id.replace(/-psi$/, '') + '-problem').hidden ? ''
          : document.getElementById(id.replace(/-psi$/, '') + '-problem').textContent,
      }), field);
      const keeps = `The aircraft keeps ${OIL_AT} psf (${OIL_PSI.toFixed(2)} psi).`;
      assert.deepEqual(await refused(`var-${OIL_VAR}`),
        { invalid: 'true', shown: '-5', said: `Oil pressure takes 0 to 14400 psf: -5 psf is not sent. ${keeps}` });
      const sent = await page.evaluate(() => fetch('/api/state').then((r) => r.json()).then((s) => s.variables));
      assert.equal(sent[String(OIL_VAR)], OIL_AT, 'the aircraft kept its oil pressure');
      await page.keyboard.press('Tab');
      await until(`the field shows the aircraft's ${OIL_AT} psf again`, async () => {
        const got = await refused(`var-${OIL_VAR}`);
        return { ok: got.shown === String(OIL_AT) && got.invalid === null, got };
      });
      // The psi field, and a field left empty.
      await page.locator(`#var-${OIL_VAR}-psi`).fill('150');
      assert.deepEqual(await refused(`var-${OIL_VAR}-psi`),
        { invalid: 'true', shown: '150', said: `Oil pressure takes 0 to 100 psi: 150 psi is not sent. ${keeps}` });
      await page.locator(`#var-${OIL_VAR}`).fill('');
      await page.keyboard.press('Tab');
      await until('the empty field refused and refilled', async () => {
        const got = await refused(`var-${OIL_VAR}`);
        return { ok: got.shown === String(OIL_AT) && got.said === `Oil pressure needs a number from 0 to 14400 psf; none was sent. ${keeps}`, got };
      });
      assert.ok(lampDark(await picture(OIL)), 'the oil lamp still dark at its threshold');
    },
  },
  {
    name: 'panel lighting dims the panel but not the lit fuel lamp',
    shot: '07-panel-lit',
    act: () => page.locator('#light').check(),
    check: async () => {
      const fuelBefore = pixel(await picture(FUEL), 32, 32);
      await until('knob dimmed', async () => {
        const got = brightness(await picture(KNOB));
        return { ok: got < 0.6 * brightness(knobUnlit), got: `mean ${got} against ${brightness(knobUnlit)} unlit` };
      });
      assert.deepEqual(pixel(await picture(FUEL), 32, 32), fuelBefore, 'the lit lamp glows at full colour');
      // Night: the room around the panel goes dark too, so the lit lamps stand out.
      const room = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const [r, g, b] = room.match(/\d+/g).map(Number);
      assert.ok(r + g + b < 120, `the page around the panel is dark at night: ${room}`);
    },
  },
  {
    // Whole psi steps from the keyboard land on the thresholds; the fields
    // show the value in psf and psi.
    name: 'the oil slider stepped by the keyboard to 1 psi below its threshold and to it',
    shot: '08-oil-keyboard',
    act: async () => {
      await page.locator(`#var-${OIL_VAR}-psi`).fill(String(OIL_PSI - 2));
      await page.locator(`#var-${OIL_VAR}-slider`).focus();
      await page.keyboard.press('ArrowRight');
    },
    check: async () => {
      await until(`${OIL_PSI - 1} psi in both fields, the lamp lit`, async () => {
        const got = await page.evaluate((v) => [document.getElementById(`var-${v}`).value, document.getElementById(`var-${v}-psi`).value], OIL_VAR);
        return { ok: got[0] === String(OIL_AT - 144) && got[1] === (OIL_PSI - 1).toFixed(2) && lampLit(await picture(OIL)), got };
      });
      await page.keyboard.press('ArrowRight');
      await until(`${OIL_PSI} psi exactly: ${OIL_AT} psf, the lamp dark`, async () => {
        const got = await page.evaluate((v) => document.getElementById(`var-${v}`).value, OIL_VAR);
        return { ok: got === String(OIL_AT) && lampDark(await picture(OIL)), got };
      });
      const said = await page.evaluate(() => [...document.querySelectorAll('#log li[data-kind="set"] .what')].map((e) => e.textContent));
      const want = `page: oil pressure (${OIL_VAR}) = ${OIL_AT} psf (${OIL_PSI.toFixed(2)} psi)`;
      assert.ok(said.includes(want), `the log in psf and psi: ${said.slice(0, 3)}`);
    },
  },
  {
    name: 'the switch from the keyboard: Tab to its mouse area, Enter',
    shot: '09-switch-keyboard',
    act: async () => {
      const area = page.locator(`figure[data-gauge="${SWITCH}"] .area`);
      await area.focus();
      await page.keyboard.press('Enter');
    },
    check: async () => {
      await until(`the pump toggled back off: variable ${PUMP_VAR} is 0`, async () => {
        const got = await control(PUMP_VAR);
        return { ok: got === 0, got };
      });
      const focusable = await page.evaluate(() => [...document.querySelectorAll('.area')].filter((a) => a.tabIndex === 0).length);
      assert.equal(focusable, 3, 'every mouse area of the gauges (the knob\'s two, the switch\'s one) is reachable by Tab');
    },
  },
  {
    name: 'the lever strip from the keyboard: Home is the top, the full lever',
    shot: '10-lever-keyboard',
    act: async () => {
      const strip = page.locator(`figure[data-gauge="${KNOB}"] .area[role="slider"]`);
      await strip.focus();
      await page.keyboard.press('Home');
    },
    check: async () => {
      // The knob was pulled out (row 4): the strip sends nothing until it is pushed in.
      await page.locator(`figure[data-gauge="${KNOB}"] .area[role="button"]`).focus();
      await page.keyboard.press('Enter');
      await page.locator(`figure[data-gauge="${KNOB}"] .area[role="slider"]`).focus();
      await page.keyboard.press('End');
      await page.keyboard.press('Home');
      await until(`event ${LEVER_EVENT} with 16384 from the top of the strip`, async () => ({ ok: await logHas(LEVER_EVENT, 16384), got: 'not yet' }));
    },
  },
  {
    name: 'the whole gauge names in the log, and the updates a second over a whole second',
    shot: '11-log-names',
    act: async () => {},
    check: async () => {
      const who = await page.evaluate(() => [...document.querySelectorAll('#log .who')].map((e) => ({ text: e.textContent, cut: e.scrollWidth > e.clientWidth })));
      assert.ok(who.some((w) => w.text === SWITCH_NAME) && who.every((w) => !w.cut), JSON.stringify(who.slice(0, 4)));
      // counted over a whole second (the page has been open longer than
      // that); how many a loaded machine keeps up with is measure.mjs's
      // figure, not a test's
      const rate = await page.evaluate(() => document.getElementById('rate').textContent);
      assert.ok(/^[0-9]+$/.test(rate) && Number(rate) >= 1, `updates a second: ${rate}`);
    },
  },
  {
    name: 'Reset returns the aircraft and every gauge to their first state',
    shot: '12-reset',
    act: () => page.locator('#reset').click(),
    check: async () => {
      await until('the first state: lights off, pump off, lever 0, pressures 0, knob pushed in', async () => {
        const got = await page.evaluate((numbers) => ({
          light: document.getElementById('light').checked,
          night: document.body.classList.contains('night'),
          vars: numbers.map((v) => { const i = document.getElementById(`var-${v}`); return i.type === 'checkbox' ? (i.checked ? 1 : 0) : Number(i.value); }),
        }), variables.map((v) => v.number));
        return { ok: !got.light && !got.night && got.vars.every((v) => v === 0), got };
      });
      // the picture follows the variables at the next frame, not with them
      await until('the oil lamp lit again at 0 psf', async () => {
        const lit = lampLit(await picture(OIL));
        return { ok: lit, got: lit };
      });
      await until('knob dot points down at lever 0', async () => {
        const got = dotAngle(await picture(KNOB));
        return { ok: got !== null && angleOff(got, 180) < 12, got };
      });
    },
  },
  {
    name: 'a clear sentence when the server has gone',
    shot: '13-server-gone',
    act: async () => {
      assert.equal(await bench.stop(), 0, `gaugebench serve did not stop cleanly:\n${bench.output()}`);
      serverStopped = true;
    },
    check: async () => {
      const said = await until('the sentence', async () => {
        const got = await page.evaluate(() => document.getElementById('problem').textContent);
        return { ok: got.startsWith('The bench does not answer'), got };
      });
      assert.ok(!said.got.includes('Failed to fetch'), said.got);
      // The sentence itself is what this row wants.
      await page.evaluate(() => { window.panelStats.problems = []; });
    },
  },
];
const SWITCH_NAME = SWITCH;

test('live panel page', async (t) => {
  for (const [i, row] of rows.entries()) {
    await t.test(row.name, async () => {
      await row.act();
      try {
        await row.check();
      } finally {
        await page.screenshot({ path: path.join(artifacts, `${row.shot}.png`), fullPage: true });
      }
      // Once the server is stopped, the browser's console tells of each refused connection.
      const reported = problems.filter((p) => !(serverStopped && p.includes('ERR_CONNECTION_REFUSED')));
      assert.deepEqual(reported, [], `row ${i + 1}: the page reported problems`);
      assert.deepEqual(await page.evaluate(() => window.panelStats.problems), [], `row ${i + 1}: the page showed problems`);
    });
  }
});
