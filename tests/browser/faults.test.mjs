// A gauge that faults while on the panel: the fixture faulty_click divides
// by zero in its click handler.  Each row is one request and what must
// come back; together they show that the panel stops that one gauge, says
// why (in the answer, the log and the state), refuses it from then on, and
// keeps every other gauge running; then the page, in Chromium, greys it and
// names the fault in its tooltip.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { request, startBench } from './bench_server.mjs';
import { chromiumPath, openBrowser } from './browser.mjs';

const fixtures = process.env.SERVE_FIXTURES || path.resolve('fixtures');
const FAULT = /^faulty_click: faulty_click_handler \(mouse handler\) faulted at 0x[0-9a-f]{8}: division by zero$/;

let bench;
before(async () => { bench = await startBench([], [path.join(fixtures, 'faulty_click.gau')]); });
after(async () => {
  if (bench) assert.equal(await bench.stop(), 0, `gaugebench serve did not stop cleanly:\n${bench.output()}`);
});

const json = { 'Content-Type': 'application/json' };
const click = (gauge, x, y) => ({ method: 'POST', path: '/api/pointer', headers: json, body: JSON.stringify({ gauge, x, y, action: 'click' }) });
const state = (since = 0) => ({ method: 'GET', path: `/api/state?since=${since}` });

const rows = [
  { name: 'the faulty gauge is on the panel', req: { method: 'GET', path: '/api/panel' }, status: 200,
    check: (a) => assert.deepEqual(a.gauges.map((g) => [g.name, g.width, g.height]).at(-1), ['faulty_click', 16, 16]) },
  { name: 'a click on it answers with the fault', req: click('faulty_click', 3, 3), status: 500,
    check: (a) => assert.match(a.error, FAULT) },
  { name: 'the state says it stopped, and why', req: state(), status: 200,
    check: (a) => {
      assert.match(a.gauges.faulty_click.stopped, FAULT);
      assert.equal(a.gauges.Wexa_Switch_Boost_Pump.stopped, undefined);
      const logged = a.log.filter((e) => e.stopped !== undefined);
      assert.equal(logged.length, 1, JSON.stringify(a.log));
      assert.equal(logged[0].gauge, 'faulty_click');
      assert.match(logged[0].stopped, FAULT);
    } },
  { name: 'a second click is refused', req: click('faulty_click', 3, 3), status: 409,
    check: (a) => assert.match(a.error, /^faulty_click has stopped: faulty_click: faulty_click_handler/) },
  { name: 'its last picture is still there', req: { method: 'GET', path: '/api/frame/faulty_click.png' }, status: 200 },
  { name: 'the switch still works', req: click('Wexa_Switch_Boost_Pump', 15, 25), status: 200 },
  { name: 'and the aircraft still answers it', req: state(), status: 200, wait: 300,
    check: (a) => {
      assert.equal(a.variables['367'], 1);
      assert.ok(a.log.some((e) => e.call === 'trigger_key_event' && e.event === 66339), JSON.stringify(a.log));
    } },
];

test('a faulting gauge on the panel', async (t) => {
  for (const row of rows) {
    await t.test(row.name, async () => {
      if (row.wait) await new Promise((r) => setTimeout(r, row.wait));
      const { method, path: p, headers, body } = row.req;
      const res = await request(bench.port, method, p, { headers, body });
      const what = `${method} ${p} came back ${res.status} ${res.body.toString('utf8', 0, 400)}`;
      assert.equal(res.status, row.status, what);
      if (row.check) row.check(res.json);
    });
  }
  const { json: s } = await request(bench.port, 'GET', '/api/state?since=999999');
  const frame = s.frame;
  await new Promise((r) => setTimeout(r, 300));
  const { json: later } = await request(bench.port, 'GET', '/api/state?since=999999');
  assert.ok(later.frame > frame, `the panel stopped updating: frame ${frame}, then ${later.frame}`);
});

const noChromium = !fs.existsSync(chromiumPath) && `${chromiumPath} is missing (scripts/setup.sh installs it)`;

test('the page marks the stopped gauge', { skip: noChromium }, async () => {
  const browser = await openBrowser();
  try {
    const { page, problems } = await browser.newPage();
    await page.goto(`http://127.0.0.1:${bench.port}/`);
    const figure = (name) => page.locator(`figure[data-gauge="${name}"]`);
    await figure('faulty_click').and(page.locator('.stopped')).waitFor({ timeout: 10000 });
    const look = (name) => figure(name).evaluate((f) => ({
      stopped: f.classList.contains('stopped'),
      title: f.title,
      filter: getComputedStyle(f.querySelector('img')).filter,
    }));
    const bad = await look('faulty_click');
    assert.equal(bad.filter, 'grayscale(1)');
    assert.match(bad.title.replace(/^stopped: /, ''), FAULT);
    assert.deepEqual(await look('Wexa_Switch_Boost_Pump'), { stopped: false, title: '', filter: 'none' });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
