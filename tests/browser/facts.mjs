// The gauge table (facts/gauges.ini) and its variables (facts/variables.tsv)
// for the page's tests: every list of gauges or variables here is this one.
// The form is the one facts/gauge_table.py reads (and checks).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const facts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'facts');

// [{module, kind, reads: [names], sends: [numbers], size: [w, h], ...}] in the table's order.
function readGauges() {
  const out = [];
  for (const raw of fs.readFileSync(path.join(facts, 'gauges.ini'), 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const heading = line.match(/^\[(.*)\]$/);
    if (heading) {
      out.push({ module: heading[1].trim() });
      continue;
    }
    const pair = line.match(/^([a-z_]+)\s*=\s*(.*)$/);
    if (!pair || !out.length) throw new Error(`facts/gauges.ini: cannot read ${JSON.stringify(line)}`);
    out.at(-1)[pair[1]] = pair[2];
  }
  for (const g of out) {
    const words = (v) => (v === '-' ? [] : v.split(/\s+/));
    g.reads = words(g.reads);
    g.sends = words(g.sends).map(Number);
    g.size = g.size.split(' x ').map(Number);
    g.thresholdPsi = g.threshold === '-' ? null : Number(g.threshold.replace(/ psi$/, ''));
  }
  return out;
}

// [{number, name, unit, low, high, what}] in the file's order.
function readVariables() {
  return fs.readFileSync(path.join(facts, 'variables.tsv'), 'utf8').split('\n')
    .filter((l) => l.trim() && !l.startsWith('#'))
    .map((l) => {
      const [number, name, unit, , range, what] = l.split('\t');
      const [low, high] = range.split('..').map(Number);
      return { number: Number(number), name, unit: unit === '-' ? '' : unit, low, high, what };
    });
}

export const table = readGauges();
export const variables = readVariables();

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
