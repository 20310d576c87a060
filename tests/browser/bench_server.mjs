// Starts `gaugebench serve` on a free port of 127.0.0.1 for a test, and
// stops it again.  GAUGEBENCH names the binary and WEXA_DIST the folder of
// built modules (ctest sets both).
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { table } from './facts.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const gaugebench = process.env.GAUGEBENCH || path.join(root, 'build', 'bench', 'gaugebench');
export const dist = process.env.WEXA_DIST || path.join(root, 'dist');
// Every gauge of the table (facts/gauges.ini), in its order.
export const gauges = table.map((g) => g.module);

// Resolves to {url, port, output(), stop()} once the server says where it
// listens; rejects with what it printed if it exits first.  The gauges of
// dist/ go on the panel, then `extraModules`.
export function startBench(extraArgs = [], extraModules = []) {
  const modules = [...gauges.map((g) => path.join(dist, `${g}.gau`)), ...extraModules];
  return startServe([...modules, '--port', '0', ...extraArgs]);
}

// The same with the arguments of serve given whole (they must take a free
// port: --port 0).
export function startServe(args) {
  const child = spawn(gaugebench, ['serve', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`gaugebench serve did not start in 10 s:\n${out}${err}`)); }, 10000);
    exited.then(({ code, signal }) => { clearTimeout(timer); reject(new Error(`gaugebench serve exited (${code ?? signal}) before serving:\n${out}${err}`)); });
    child.stdout.on('data', () => {
      const m = out.match(/serving \d+ gauges? at (http:\/\/127\.0\.0\.1:(\d+)\/)/);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        url: m[1],
        port: Number(m[2]),
        output: () => out + err,
        // Ends the server as Ctrl-C would; resolves to its exit code.
        async stop() {
          child.kill('SIGINT');
          const { code, signal } = await exited;
          return code ?? signal;
        },
      });
    });
  });
}

// A raw HTTP request, with full control over the headers (fetch would fill
// some in itself).  Resolves to {status, headers, body (Buffer), json}.
// A body goes with its Content-Length unless the headers ask for chunks.
export function request(port, method, urlPath, { headers = {}, body } = {}) {
  const all = { Host: `127.0.0.1:${port}`, ...headers };
  if (body !== undefined && !all['Transfer-Encoding']) all['Content-Length'] = Buffer.byteLength(body);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: all }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        let json = null;
        if ((res.headers['content-type'] || '').startsWith('application/json')) json = JSON.parse(buf.toString('utf8'));
        resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
