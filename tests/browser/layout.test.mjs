// `gaugebench serve --panel` in a real browser: a fixture panel made here
// (one-colour background, the built modules in a Gauges folder beside it,
// one gauge at its own size, one halved, one doubled, one that no module
// runs, and two of other packs: a module built as ordinary compilers build
// gauges, and a cabinet of XML gauges).  The page must put each gauge at
// its panel box, say why each outline is one in a panel builder's words,
// keep each outline's gauge name whole, and a click at a panel position
// must reach the gauge pixel under it.  Screenshots go to ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { dist, startServe } from './bench_server.mjs';
import { openBrowser, until } from './browser.mjs';
import { bmp24 } from './panel_fixture.mjs';

const artifacts = process.env.ARTIFACTS || path.resolve('test-artifacts', 'browser');
const FUEL = 'Wexa_Warn_Fuel_Press';
const OIL = 'Wexa_Warn_Oil';
const SWITCH = 'Wexa_Switch_Boost_Pump';
const FACE = [10, 120, 30];
// Gauges of another pack as ordinary compilers build them (tests/bench/fixtures).
const otherPacks = process.env.OTHER_PACK_FIXTURES || path.resolve('..', '..', 'build', 'bench', 'tests', 'fixtures');
const SIZE = [200, 120];

// key -> [module!gauge or module, x, y, w, h] in panel units, and the box it must get
const PLACES = {
  gauge00: { line: `${FUEL}!${FUEL}, 4, 4`, box: [4, 4, 64, 64] },
  gauge01: { line: `${OIL}!${OIL}, 72, 4, 32`, box: [72, 4, 32, 32] },
  gauge02: { line: `${SWITCH}!${SWITCH}, 110, 4, 60, 102`, box: [110, 4, 60, 102] },
  gauge03: { line: 'Foreign!Thing, 4, 80, 60, 30', box: [4, 80, 60, 30] },
  gauge04: { line: 'Other_Pack!Airspeed, 70, 40, 38, 36', box: [70, 40, 38, 36] },
  gauge05: { line: 'Acme_Avionics!GPS_Moving_Map, 70, 80, 38, 38', box: [70, 80, 38, 38] },
};
// Why each outline is one, as its tooltip says after the name.
const OTHER_PACK = 'a gauge of another pack, which the bench cannot run: ';
const OUTLINES = {
  gauge03: /^Foreign!Thing: no Foreign\.gau in .*Gauges$/,
  gauge04: `Other_Pack!Airspeed: ${OTHER_PACK}it keeps data for each thread, as a compiler's run-time library does`,
  gauge05: `Acme_Avionics!GPS_Moving_Map: ${OTHER_PACK}Acme_Avionics.cab is a cabinet of XML gauges`,
};

let root;
let bench;
let browser;
let page;
let problems;

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-layout-'));
  fs.mkdirSync(path.join(root, 'Panel'));
  fs.mkdirSync(path.join(root, 'Gauges'));
  for (const g of [FUEL, OIL, SWITCH]) fs.copyFileSync(path.join(dist, `${g}.gau`), path.join(root, 'Gauges', `${g}.gau`));
  fs.copyFileSync(path.join(otherPacks, 'other_pack_runtime.gau'), path.join(root, 'Gauges', 'Other_Pack.gau'));
  fs.writeFileSync(path.join(root, 'Gauges', 'Acme_Avionics.cab'), Buffer.concat([Buffer.from('MSCF'), Buffer.alloc(60)]));
  fs.writeFileSync(path.join(root, 'Panel', 'face.bmp'), bmp24(SIZE, FACE));
  const lines = Object.entries(PLACES).map(([key, p]) => `${key}=${p.line}`);
  fs.writeFileSync(path.join(root, 'Panel', 'panel.cfg'),
    ['[Window Titles]', 'window00=Layout test', '', '[Window00]', 'file=face.bmp', ...lines, ''].join('\r\n'));
  bench = await startServe(['--panel', path.join(root, 'Panel'), '--port', '0']);
  browser = await openBrowser();
  ({ page, problems } = await browser.newPage());
  await page.goto(bench.url);
});

after(async () => {
  await browser?.close();
  if (bench) assert.equal(await bench.stop(), 0, `gaugebench serve did not stop cleanly:\n${bench.output()}`);
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// The page position of panel unit (x, y)'s middle: the panel's inside
// corner plus the background pixel times the page's zoom.
async function pagePoint(x, y) {
  return page.evaluate(([x, y]) => {
    const panel = document.getElementById('panel');
    const r = panel.getBoundingClientRect();
    const zoom = (r.width - panel.clientLeft * 2) / 200;
    return [r.left + panel.clientLeft + (x + 0.5) * zoom, r.top + panel.clientTop + (y + 0.5) * zoom];
  }, [x, y]);
}

// Pointer lines of the log, newest first, as the bench sent them.
async function pointerLog() {
  return page.evaluate(() => [...document.querySelectorAll('#log li[data-kind="pointer"]')].map((li) => JSON.parse(li.title)));
}

test('each gauge and the outline sit at their panel boxes, over the background', async () => {
  await until('three gauge pictures', async () => {
    const got = await page.evaluate(() => [...document.querySelectorAll('figure.gauge img')].filter((i) => i.naturalWidth).length);
    return { ok: got === 3, got };
  });
  const boxes = await page.evaluate(() => {
    const panel = document.getElementById('panel');
    const r = panel.getBoundingClientRect();
    const zoom = (r.width - panel.clientLeft * 2) / 200;
    const out = {};
    for (const el of document.querySelectorAll('[data-place]')) {
      const target = el.querySelector('.face') || el;
      const b = target.getBoundingClientRect();
      out[el.dataset.place] = [b.left - r.left - panel.clientLeft, b.top - r.top - panel.clientTop, b.width, b.height]
        .map((v) => Math.round(v / zoom));
    }
    return out;
  });
  for (const [key, p] of Object.entries(PLACES)) assert.deepEqual(boxes[key], p.box, `${key} ${p.line}`);
  const outline = await page.locator('[data-place="gauge03"]').textContent();
  assert.equal(outline, 'Foreign!Thing');
  for (const [key, why] of Object.entries(OUTLINES)) {
    const title = await page.locator(`[data-place="${key}"]`).getAttribute('title');
    if (why instanceof RegExp) assert.match(title, why);
    else assert.equal(title, why);
    assert.ok(!/TLS|import|directory/.test(title), `${key}: ${title}`);
  }
  // A name too long for its box keeps the gauge's name whole, on lines of its own.
  const label = await page.locator('[data-place="gauge05"] span').textContent();
  assert.ok(['Acme_Avionics!GPS_Moving_Map', 'GPS_Moving_Map'].includes(label), `the label shows ${JSON.stringify(label)}`);
  await page.screenshot({ path: path.join(artifacts, 'layout-01-opened.png') });
  assert.deepEqual(problems, []);
});

// panel unit -> the gauge pixel the bench must report, and the event sent
const CLICKS = [
  { name: 'the doubled switch, its middle', at: [140, 55], mouse: [15, 25], area: 1, event: 66339 },
  { name: 'the doubled switch, its top left', at: [110, 4], mouse: [0, 0], area: 1, event: 66339 },
  { name: 'the halved oil lamp, its last pixel', at: [103, 35], mouse: [63, 63], area: null },
  { name: 'the lamp at its own size', at: [40, 30], mouse: [36, 26], area: null },
];

CLICKS.forEach((c, i) => {
  test(`a click on ${c.name} reaches gauge pixel ${c.mouse}`, async () => {
    const before = (await pointerLog()).length;
    await page.mouse.click(...(await pagePoint(...c.at)));
    const seen = await until('the click in the log', async () => {
      const got = await pointerLog();
      return { ok: got.length > before, got: got[0] };
    });
    assert.deepEqual([seen.got.mouse, seen.got.area], [c.mouse, c.area], c.name);
    if (c.event) {
      await until(`event ${c.event} in the log`, async () => {
        const got = await page.evaluate((seq) => [...document.querySelectorAll('#log li[data-kind="event"]')]
          .map((li) => JSON.parse(li.title)).filter((e) => e.seq > seq).map((e) => e.event), seen.got.seq);
        return { ok: got.includes(c.event), got };
      });
    }
    await page.screenshot({ path: path.join(artifacts, `layout-${String(i + 2).padStart(2, '0')}-clicked.png`) });
    assert.deepEqual(problems, []);
  });
});

test('panel lighting dims the background with the gauges', async () => {
  const layout = await page.evaluate(() => fetch('/api/panel').then((r) => r.json()).then((p) => p.layout));
  const shown = () => page.evaluate(() => document.getElementById('panel').style.backgroundImage);
  assert.equal(await shown(), `url("${layout.background.off}")`);
  await page.locator('#light').check();
  await until('the lit background', async () => {
    const got = await shown();
    return { ok: got === `url("${layout.background.on}")`, got: got.slice(0, 60) };
  });
  await page.screenshot({ path: path.join(artifacts, 'layout-06-lit.png') });
  assert.deepEqual(problems, []);
});
