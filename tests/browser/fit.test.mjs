// The live page fits its window: at each window size, with the gauges
// alone (every one of facts/gauges.ini), the sample panel and a wide 640 x 300 panel made here, the
// page opens at the largest zoom that shows the whole panel beside the
// controls, with no sideways scroll bar, and every control is visible and
// clickable: the element at its centre is the control itself.  A zoom
// chosen larger than that scrolls the panel inside its column and covers
// nothing.  Screenshots and a summary of the zooms go to ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { dist, gauges, startBench, startServe } from './bench_server.mjs';
import { gauge } from './facts.mjs';
import { openBrowser, until } from './browser.mjs';
import { makePanel } from './panel_fixture.mjs';

const artifacts = process.env.ARTIFACTS || path.resolve('test-artifacts', 'browser');
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const [FUEL, OIL, KNOB, SWITCH] = ['Wexa_Warn_Fuel_Press', 'Wexa_Warn_Oil', 'Wexa_Prop_Control', 'Wexa_Switch_Boost_Pump']
  .map((name) => gauge(name).module);
const LONG_NAME = 'Wexa_Carb_Heat!Wexa_Carb_Heat';

const SIZES = [[1024, 768], [1200, 800], [1920, 1080]];

// The panels, each served once: name -> how to start its server.
const PANELS = {
  'the gauges': () => startBench(),
  'sample panel': (root) => {
    const panel = path.join(root, 'sample', 'Panel');
    fs.mkdirSync(panel, { recursive: true });
    fs.mkdirSync(path.join(root, 'sample', 'Gauges'));
    for (const f of fs.readdirSync(path.join(repo, 'resources', 'panel'))) fs.copyFileSync(path.join(repo, 'resources', 'panel', f), path.join(panel, f));
    for (const g of gauges) fs.copyFileSync(path.join(dist, `${g}.gau`), path.join(root, 'sample', 'Gauges', `${g}.gau`));
    return startServe(['--panel', panel, '--port', '0']);
  },
  // The knob near the right edge, where a panel too wide for its column
  // is cut off; and a gauge that is not there, with a long name.
  '640x300 panel': (root) => startServe(['--panel', makePanel(path.join(root, 'wide'), {
    title: 'Wide test', size: [640, 300], colour: [58, 64, 70], modules: gauges,
    lines: {
      gauge00: `${FUEL}!${FUEL}, 24, 118, 64`,
      gauge01: `${OIL}!${OIL}, 110, 118, 64`,
      gauge02: `${SWITCH}!${SWITCH}, 200, 124, 30`,
      gauge03: `${LONG_NAME}, 260, 118, 64`,
      gauge04: `${KNOB}!${KNOB}, 466, 70, 160`,
    },
  }), '--port', '0']),
};

let root;
let browser;
let page;
let problems;
const servers = {};
const summary = [];

before(async () => {
  fs.mkdirSync(artifacts, { recursive: true });
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-fit-'));
  for (const [name, start] of Object.entries(PANELS)) servers[name] = await start(root);
  browser = await openBrowser();
  ({ page, problems } = await browser.newPage());
});

after(async () => {
  fs.writeFileSync(path.join(artifacts, 'fit-summary.txt'), summary.join('\n') + '\n');
  await browser?.close();
  for (const [name, bench] of Object.entries(servers)) {
    assert.equal(await bench.stop(), 0, `${name}: gaugebench serve did not stop cleanly:\n${bench.output()}`);
  }
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// Where the panel is and how much room is left around it, with the page
// scrolled to its top.  `room` is what one more zoom step would need.
function geometry() {
  return page.evaluate(() => {
    window.scrollTo(0, 0);
    const panel = document.getElementById('panel');
    const scroller = document.getElementById('panel-scroll');
    const p = panel.getBoundingClientRect();
    const s = scroller.getBoundingClientRect();
    const style = getComputedStyle(panel);
    // Without a layout the panel spans its column; its gauges end earlier.
    const laidOut = panel.classList.contains('laid-out');
    const right = laidOut ? p.right
      : Math.max(...[...panel.querySelectorAll('figure')].map((f) => f.getBoundingClientRect().right)) +
        parseFloat(style.paddingRight) + parseFloat(style.borderRightWidth);
    return {
      zoom: window.panelStats.zoom,
      laidOut,
      panel: [p.left, p.top, p.right, p.bottom],
      window: [window.innerWidth, window.innerHeight],
      pageScrollsSideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
      panelCut: scroller.scrollWidth > scroller.clientWidth || panel.scrollWidth > panel.clientWidth,
      controlsLeft: document.querySelector('.controls').getBoundingClientRect().left,
      spareWidth: s.right - right,
      spareHeight: window.innerHeight - document.querySelector('.view-options').getBoundingClientRect().bottom,
      bottomMargin: parseFloat(getComputedStyle(document.querySelector('.layout')).paddingBottom),
    };
  });
}

// Each control and each gauge face: whether it lies in the window as the
// page opens, and whether, once scrolled to (up and down only), the element
// at its centre is the control itself (or, for a face, its picture).
function controls() {
  return page.evaluate(() => {
    const els = [...document.querySelectorAll('#zoom, #show-areas, #light, #variables input, #clear-log, .face')];
    // Within half a pixel: a control scrolled to lies flush with an edge.
    const inView = (r) => r.width > 0 && r.height > 0 && r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
    window.scrollTo(0, 0);
    const opened = els.map((el) => inView(el.getBoundingClientRect()));
    return els.map((el, i) => {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const what = el.id ? `#${el.id}` : `face of ${el.closest('[data-place]')?.dataset.place || el.closest('figure').dataset.gauge}`;
      return {
        what,
        inWindow: opened[i],
        visible: inView(r),
        rect: [r.left, r.top, r.right, r.bottom].map(Math.round),
        hit: hit === el || (el.classList.contains('face') && el.contains(hit)),
        got: hit ? `${hit.tagName.toLowerCase()}${hit.id ? `#${hit.id}` : ''}.${hit.className}` : null,
      };
    });
  });
}

function checkControls(where, list, asOpened = true) {
  for (const c of list) {
    assert.ok(c.visible, `${where}: ${c.what} does not show when scrolled to: ${JSON.stringify(c)}`);
    assert.ok(c.hit, `${where}: ${c.what} is not clickable: the element at its centre is ${c.got}`);
    // All but the log's button show as the page opens.
    if (asOpened && c.what !== '#clear-log') assert.ok(c.inWindow, `${where}: ${c.what} lies outside the window as the page opens`);
  }
}

for (const name of Object.keys(PANELS)) {
  for (const [width, height] of SIZES) {
    const where = `${name} at ${width}x${height}`;
    test(`${where}: the largest zoom that fits, every control visible and clickable`, async () => {
      const bench = servers[name];
      const info = await (await fetch(`${bench.url}api/panel`)).json();
      await page.setViewportSize({ width, height });
      await page.goto(bench.url);
      await until('every gauge picture', async () => {
        const got = await page.evaluate(() => [...document.querySelectorAll('figure.gauge img')].map((i) => i.naturalWidth > 0));
        return { ok: got.length > 0 && got.every(Boolean), got };
      });
      const g = await geometry();
      const [left, top, right, bottom] = g.panel;
      assert.equal(g.pageScrollsSideways, false, `${where}: the page scrolls sideways`);
      assert.equal(g.panelCut, false, `${where}: the panel is wider than its column at zoom ${g.zoom}`);
      assert.ok(left >= 0 && top >= 0 && right <= g.window[0] && bottom <= g.window[1],
        `${where}: the panel ${JSON.stringify(g.panel)} is not all in the ${g.window} window at zoom ${g.zoom}`);
      assert.ok(g.spareWidth >= 0 && g.spareHeight >= g.bottomMargin, `${where}: spare ${g.spareWidth} x ${g.spareHeight} px at zoom ${g.zoom}`);
      assert.ok(right <= g.controlsLeft, `${where}: the panel reaches ${right}, the controls start at ${g.controlsLeft}`);
      // The next zoom step would not fit: whole steps for the plain gauges
      // (at 1x and up), hundredths for a layout.
      const next = Math.round((g.zoom + (!g.laidOut && g.zoom >= 1 ? 1 : 0.01)) * 100) / 100;
      await page.evaluate((z) => {
        const o = document.createElement('option');
        o.value = o.textContent = String(z);
        document.getElementById('zoom').append(o);
      }, next);
      await page.selectOption('#zoom', String(next));
      const n = await geometry();
      assert.ok(n.panelCut || n.spareWidth < 0 || n.spareHeight < n.bottomMargin, `${where}: zoom ${g.zoom} chosen, but ${next} fits too (spare ${n.spareWidth} x ${n.spareHeight} px)`);
      await page.selectOption('#zoom', 'fit');

      const list = await controls();
      checkControls(where, list);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(artifacts, `fit-${name.replace(/\W+/g, '-')}-${width}x${height}.png`) });
      // The panel lighting box takes a real click where it shows.
      const light = await page.locator('#light').boundingBox();
      const was = await page.locator('#light').isChecked();
      await page.mouse.click(light.x + light.width / 2, light.y + light.height / 2);
      assert.equal(await page.locator('#light').isChecked(), !was, `${where}: a click on the panel lighting box did not change it`);
      await page.mouse.click(light.x + light.width / 2, light.y + light.height / 2);

      // A zoom past the fit: the panel scrolls in its column, covering nothing.
      await page.selectOption('#zoom', '3');
      const big = await geometry();
      assert.equal(big.pageScrollsSideways, false, `${where}, 3x: the page scrolls sideways`);
      checkControls(`${where}, 3x`, (await controls()).filter((c) => !c.what.startsWith('face')), false);
      await page.selectOption('#zoom', 'fit');
      assert.equal((await geometry()).zoom, g.zoom, `${where}: back to Fit`);

      summary.push(`${where}: zoom ${g.zoom}; ${list.filter((c) => c.visible && c.hit).length} of ${list.length} controls and faces ` +
        `visible and clickable; in the window as the page opens: ${list.filter((c) => c.inWindow).length} (not: ` +
        `${list.filter((c) => !c.inWindow).map((c) => c.what).join(', ') || 'none'}); spare ${Math.floor(g.spareWidth)} x ${Math.floor(g.spareHeight)} px`);
      assert.deepEqual(problems, []);
    });
  }
}

// The outline of the gauge that is not there: its name at capitals 9 px
// high, never cut: the whole module!gauge where it fits, else the gauge's
// own name whole, on as many lines as the box needs; the tooltip has it all.
test('an outline keeps the gauge\'s name whole, readable, on lines of its own where it must', async () => {
  const bench = servers['640x300 panel'];
  const gaugeName = LONG_NAME.slice(LONG_NAME.indexOf('!') + 1);
  for (const [width, height] of SIZES) {
    const where = `640x300 panel at ${width}x${height}`;
    await page.setViewportSize({ width, height });
    await page.goto(bench.url);
    for (const zoom of ['fit', '1', '2', '3']) {
      await page.selectOption('#zoom', zoom);
      const o = await page.evaluate(() => {
        const outline = document.querySelector('.outline[data-place="gauge03"]');
        const label = outline.querySelector('span');
        const c = document.createElement('canvas').getContext('2d');
        c.font = getComputedStyle(label).font;
        const r = label.getBoundingClientRect();
        return {
          shown: label.textContent,
          title: outline.title,
          width: r.width,
          height: r.height,
          // the lines the text runs on: its pieces' boxes by their tops
          lines: (() => {
            const range = document.createRange();
            range.selectNodeContents(label);
            return new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size;
          })(),
          room: outline.clientWidth - 8,
          roomHeight: outline.clientHeight - 4,
          capitals: c.measureText('H').actualBoundingBoxAscent,
        };
      });
      const at = `${where}, zoom ${zoom}`;
      assert.ok(o.title.startsWith(`${LONG_NAME}: no Wexa_Carb_Heat.gau in `), `${at}: tooltip ${JSON.stringify(o.title)}`);
      assert.ok(o.capitals >= 9, `${at}: capitals ${o.capitals} px high`);
      assert.ok([LONG_NAME, gaugeName].includes(o.shown), `${at}: shown as ${JSON.stringify(o.shown)}`);
      assert.ok(o.width <= o.room && o.height <= o.roomHeight,
        `${at}: "${o.shown}" is ${o.width} x ${o.height} px in ${o.room} x ${o.roomHeight}`);
      summary.push(`${at}: the outline shows ${JSON.stringify(o.shown)} on ${o.lines} line(s) (${o.width.toFixed(0)} x ` +
        `${o.height.toFixed(0)} of ${o.room} x ${o.roomHeight} px), capitals ${o.capitals} px`);
    }
  }
  await page.selectOption('#zoom', 'fit');
  await page.screenshot({ path: path.join(artifacts, 'fit-outline.png') });
  assert.deepEqual(problems, []);
});
