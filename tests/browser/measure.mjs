// Figures of the live panel page, measured in headless Chromium (not a test):
//
//   1. time from a click on the switch to the page showing the next picture
//      (pointer down in the page to the decoded picture on screen);
//   2. updates per second the page sustains with all the gauges, every
//      answer carrying all their pictures, at the host's 18 Hz and with the
//      bench's update loop let run as fast as it can (--rate 1000).
//
//   node tests/browser/measure.mjs     (GAUGEBENCH, WEXA_DIST as for the tests)
import { startBench } from './bench_server.mjs';
import { openBrowser } from './browser.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLICKS = 40;
const SECONDS = 10;

function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

async function withPage(args, query, work) {
  const bench = await startBench(args);
  const browser = await openBrowser();
  try {
    const { page } = await browser.newPage();
    await page.goto(bench.url + query);
    await page.waitForFunction(() => window.panelStats && window.panelStats.framesShown > 3);
    return await work(page);
  } finally {
    await browser.close();
    await bench.stop();
  }
}

async function clickLatency() {
  return withPage([], '', async (page) => {
    const box = await page.locator('figure[data-gauge="Wexa_Switch_Boost_Pump"] .face').boundingBox();
    for (let i = 0; i < CLICKS; i++) {
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await sleep(250 + Math.random() * 100); // clicks land anywhere in the update cycle
    }
    await sleep(500);
    return page.evaluate(() => window.panelStats.clickLatencies);
  });
}

async function updatesPerSecond(rate) {
  return withPage(['--rate', String(rate)], '?all-pictures', async (page) => {
    const count = () => page.evaluate(() => ({ frames: window.panelStats.framesShown, t: performance.now() }));
    const a = await count();
    await sleep(SECONDS * 1000);
    const b = await count();
    return ((b.frames - a.frames) * 1000) / (b.t - a.t);
  });
}

const latencies = await clickLatency();
console.log(`click to picture (switch, ${latencies.length} clicks): median ${percentile(latencies, 50).toFixed(1)} ms, ` +
  `90th percentile ${percentile(latencies, 90).toFixed(1)} ms, min ${Math.min(...latencies).toFixed(1)} ms, ` +
  `max ${Math.max(...latencies).toFixed(1)} ms`);
for (const rate of [18, 1000]) {
  const ups = await updatesPerSecond(rate);
  console.log(`updates per second shown, every picture in every update, bench at --rate ${rate}: ${ups.toFixed(1)}`);
}
