// Panels made for a test: a one-colour background bitmap and a panel.cfg
// in ROOT/Panel, the built modules in ROOT/Gauges beside it.
import fs from 'node:fs';
import path from 'node:path';

import { dist } from './bench_server.mjs';

// A 24-bit .bmp of one colour.
export function bmp24([w, h], [r, g, b]) {
  const stride = Math.ceil((w * 3) / 4) * 4;
  const buf = Buffer.alloc(54 + stride * h);
  buf.write('BM', 0);
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(w, 18);
  buf.writeInt32LE(h, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) buf.set([b, g, r], 54 + y * stride + x * 3);
  return buf;
}

// lines: the gauge lines' values, by key.  Returns the panel folder.
export function makePanel(root, { title, size, colour, modules, lines }) {
  const panel = path.join(root, 'Panel');
  fs.mkdirSync(panel, { recursive: true });
  fs.mkdirSync(path.join(root, 'Gauges'), { recursive: true });
  for (const g of modules) fs.copyFileSync(path.join(dist, `${g}.gau`), path.join(root, 'Gauges', `${g}.gau`));
  fs.writeFileSync(path.join(panel, 'face.bmp'), bmp24(size, colour));
  const gaugeLines = Object.entries(lines).map(([key, line]) => `${key}=${line}`);
  fs.writeFileSync(path.join(panel, 'panel.cfg'),
    ['[Window Titles]', `window00=${title}`, '', '[Window00]', 'file=face.bmp', ...gaugeLines, ''].join('\r\n'));
  return panel;
}
