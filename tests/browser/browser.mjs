// Debian's Chromium, headless, driven by playwright-core.  No browser is
// ever downloaded: the system one is used, with a fresh profile each time
// and everything that would reach out to the network turned off.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumPath = '/usr/bin/chromium';

export async function openBrowser({ width = 1280, height = 860 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugebench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width, height },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return {
    context,
    async newPage() {
      const page = context.pages()[0] || (await context.newPage());
      const problems = [];
      page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
      return { page, problems };
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Polls `look` (which answers { ok, got }) until it reports ok; fails with
// what the page last showed.
export async function until(what, look, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const seen = await look();
    if (seen.ok) return seen;
    if (Date.now() > end) assert.fail(`${what}: after ${ms} ms the page shows ${JSON.stringify(seen.got)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
