// The HTTP API of `gaugebench serve`, one table: each row is one request,
// the status and sentence it must get, and whether the panel may change.
// A refused request must leave the variables, the lighting and the log as
// they were; the accepted rows show that the same look does see a change.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { gauges, request, startBench } from './bench_server.mjs';
import { variable, variables } from './facts.mjs';

let bench;

before(async () => { bench = await startBench(); });
after(async () => {
  if (bench) assert.equal(await bench.stop(), 0, `gaugebench serve did not stop cleanly:\n${bench.output()}`);
});

const json = { 'Content-Type': 'application/json' };
const post = (path, body, headers = json) => ({ method: 'POST', path, body, headers });
const get = (path, headers = {}) => ({ method: 'GET', path, headers });
const pointer = (fields) => post('/api/pointer', JSON.stringify({ gauge: 'Wexa_Prop_Control', x: 80, y: 90, action: 'click', ...fields }));

// The variables the rows set, from facts/variables.tsv.
const OIL = variable('oil_pressure');
const LEVER = variables.find((v) => v.name === 'prop_lever');

const rows = [
  { name: 'pointer on an unknown gauge', req: pointer({ gauge: 'Wexa_Radio' }), status: 404,
    error: `no gauge named "Wexa_Radio" is on the panel (there are: ${gauges.join(', ')})` },
  { name: 'pointer right of the switch', req: pointer({ gauge: 'Wexa_Switch_Boost_Pump', x: 30, y: 10 }), status: 400,
    error: 'x 30 lies outside Wexa_Switch_Boost_Pump (0 to 29)' },
  { name: 'pointer below the knob', req: pointer({ y: 160 }), status: 400, error: 'y 160 lies outside Wexa_Prop_Control (0 to 159)' },
  { name: 'pointer at a fractional x', req: pointer({ x: 80.5 }), status: 400, error: '"x" must be a whole number, not a fraction' },
  { name: 'pointer with a wheel action', req: pointer({ action: 'wheel' }), status: 400, error: '"action" must be "click" or "drag", not "wheel"' },
  { name: 'variable value NaN', req: post('/api/variable', `{"var":${OIL},"value":NaN}`), status: 400,
    error: 'the body is not well-formed JSON (at byte 20)' },
  { name: 'variable value "NaN" as text', req: post('/api/variable', `{"var":${OIL},"value":"NaN"}`), status: 400,
    error: '"value" must be a number, not a string' },
  { name: 'variable value overflowing', req: post('/api/variable', `{"var":${OIL},"value":1e999}`), status: 400,
    error: 'the body holds a number too large for a 64-bit float' },
  { name: 'lever beyond its stop', req: post('/api/variable', `{"var":${LEVER.number},"value":${LEVER.high + 1}}`), status: 400,
    error: `variable ${LEVER.number} takes ${LEVER.low} to ${LEVER.high}; ${LEVER.high + 1} is out of range` },
  { name: 'a variable the page does not offer', req: post('/api/variable', '{"var":1,"value":0}'), status: 400,
    error: `variable 1 cannot be set from the page (it can set ${variables.map((v) => v.number).join(', ')})` },
  { name: 'malformed JSON', req: post('/api/light', '{"on": tru'), status: 400, error: 'the body is not well-formed JSON (at byte 11)' },
  { name: 'a JSON array', req: post('/api/light', '[true]'), status: 400, error: 'the body must be a JSON object, not an array' },
  { name: 'light as a string', req: post('/api/light', '{"on":"yes"}'), status: 400, error: '"on" must be true or false, not a string' },
  { name: 'a form instead of JSON', req: post('/api/light', 'on=true', { 'Content-Type': 'application/x-www-form-urlencoded' }),
    status: 415, error: 'the body must be sent as application/json, not "application/x-www-form-urlencoded"' },
  { name: 'a body over the limit', req: post('/api/light', `{"on":true${' '.repeat(5000)}}`), status: 413,
    error: 'the body is larger than 4096 bytes' },
  { name: 'a body without its length', req: post('/api/light', '{"on":true}', { ...json, 'Transfer-Encoding': 'chunked' }),
    status: 411, error: 'a body must come with its length (Content-Length)' },
  { name: 'light switched from another site', req: post('/api/light', '{"on":true}', { ...json, Origin: 'http://example.org' }),
    status: 403, error: 'requests from http://example.org may not change the panel' },
  { name: 'a host name that is not this server', req: get('/api/state', { Host: 'rebound.example:80' }), status: 403,
    error: (port) => `this server answers only to 127.0.0.1:${port} and localhost:${port}` },
  { name: 'GET on an action', req: get('/api/pointer'), status: 405, error: '/api/pointer takes POST, not GET' },
  { name: 'POST on the state', req: post('/api/state', '{}'), status: 405, error: '/api/state takes GET, not POST' },
  { name: 'an unknown path', req: get('/api/everything'), status: 404, error: 'nothing is at /api/everything' },
  { name: 'the frame of an unknown gauge', req: get('/api/frame/Wexa_Radio.png'), status: 404,
    error: `no gauge named "Wexa_Radio" is on the panel (there are: ${gauges.join(', ')})` },
  { name: 'a sound never played', req: get('/api/sound/7.wav'), status: 404, error: 'the sound library has made no play number 7' },
  { name: 'a negative log cursor', req: get('/api/state?since=-1'), status: 400, error: 'since must be a whole number of 0 or more, not "-1"' },
  { name: 'an unknown state parameter', req: get('/api/state?everything=1'), status: 400, error: 'unknown parameter "everything"' },
  { name: 'a frame', req: get('/api/frame/Wexa_Prop_Control.png'), status: 200, type: 'image/png', starts: '\x89PNG' },
  { name: 'the oil pressure set', req: post('/api/variable', `{"var":${OIL},"value":2880}`), status: 200, changes: true },
  { name: 'a click on the switch', req: pointer({ gauge: 'Wexa_Switch_Boost_Pump', x: 15, y: 25 }), status: 200, changes: true },
  { name: 'the click it played', req: get('/api/sound/1.wav'), status: 200, type: 'audio/wav', starts: 'RIFF' },
  { name: 'panel lighting on', req: post('/api/light', '{"on":true}'), status: 200, changes: true },
  { name: 'a reset that names something', req: post('/api/reset', '{"gauge":"Wexa_Warn_Oil"}'), status: 400,
    error: 'unexpected field "gauge"' },
  { name: 'GET on the reset', req: get('/api/reset'), status: 405, error: '/api/reset takes POST, not GET' },
  { name: 'a reset: lights off, variables 0, logged', req: post('/api/reset', '{}'), status: 200, changes: true },
];

// What a refused request must not touch.
async function panelNow() {
  const { json: s } = await request(bench.port, 'GET', '/api/state?since=999999999');
  return { variables: s.variables, light: s.light, log_last: s.log_last };
}

test('HTTP API', async (t) => {
  for (const row of rows) {
    await t.test(row.name, async () => {
      const before = await panelNow();
      const { method, path, body, headers } = row.req;
      const res = await request(bench.port, method, path, { headers, body });
      const what = `${method} ${path} came back ${res.status} ${res.body.toString('utf8', 0, 300)}`;
      assert.equal(res.status, row.status, what);
      if (row.error) {
        const sentence = typeof row.error === 'function' ? row.error(bench.port) : row.error;
        assert.deepEqual(res.json, { error: sentence }, what);
      }
      if (row.type) assert.equal(res.headers['content-type'], row.type, what);
      if (row.starts) assert.equal(res.body.toString('latin1', 0, row.starts.length), row.starts, what);
      const afterwards = await panelNow();
      if (row.changes) assert.notDeepEqual(afterwards, before, `${row.name}: the panel did not change`);
      else assert.deepEqual(afterwards, before, `${row.name}: the panel changed`);
    });
  }
});
