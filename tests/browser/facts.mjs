// The gauge table (facts/gauges.ini) and its variables (facts/variables.tsv)
// for the page's tests: every list of gauges or variables here is this one.
// They come from the JSON the table's one reader, facts/gauge_table.py,
// wrote into the build folder of the bench under test (GAUGEBENCH's, as
// ctest sets it; build/ otherwise) when CMake configured it.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.GAUGEBENCH ? path.resolve(path.dirname(process.env.GAUGEBENCH), '..') : path.join(root, 'build');
const json = path.join(build, 'facts', 'gauge_table.json');

function readTable() {
  let text;
  try {
    text = fs.readFileSync(json, 'utf8');
  } catch (e) {
    throw new Error(`${json} cannot be read (${e.code}): the build writes it from facts/ when CMake configures it`);
  }
  return JSON.parse(text);
}

const facts = readTable();

// [{module, kind, reads: [names], sends: [numbers], size: [w, h], thresholdPsi, ...}] in the table's order.
export const table = facts.gauges.map((g) => ({ ...g, thresholdPsi: g.threshold_psi }));
// [{number, name, unit, low, high, what}] in the file's order.
export const variables = facts.variables;

// The gauge of that module, or an error naming the table.
export function gauge(module) {
  const found = table.find((g) => g.module === module);
  if (!found) throw new Error(`facts/gauges.ini has no gauge ${module}`);
  return found;
}

// The number of a variable by its name.
export function variable(name) {
  const found = variables.find((v) => v.name === name);
  if (!found) throw new Error(`facts/variables.tsv has no variable ${name}`);
  return found.number;
}
