// Runs the scrubber's patterns with an ECMAScript engine's own RegExp, so
// that our linear matcher can be held to the engine's answers.
//
//   node ecma_matches.mjs table ORACLE INPUTS COUNT > expectations.json
//       the matches of every pattern on the hand-written inputs (a JSON array
//       of strings) and on COUNT generated ones, with the engine's Unicode
//       version; the result is kept in tests/transient/data so that the
//       tests need no engine
//   node ecma_matches.mjs generate ORACLE COUNT SEED > batch.jsonl
//       COUNT generated inputs with their matches, one JSON object a line,
//       for `pattern_oracle check`
//
// ORACLE is the output of `pattern_oracle patterns`: the pattern texts with
// their flags and the general category of every code point in the Unicode
// tables our build uses. Generated inputs draw only code points whose
// category is the same in both, so a difference found is the matcher's and
// not a difference of Unicode versions.
import fs from 'node:fs';

const [mode, oraclePath, ...rest] = process.argv.slice(2);
const oracle = JSON.parse(fs.readFileSync(oraclePath, 'utf8'));
const patterns = oracle.patterns.map((p) => ({ name: p.name, source: p.source, flags: p.flags,
                                               regexp: new RegExp(p.source, p.flags) }));

const categories = ['Lu', 'Ll', 'Lt', 'Lm', 'Lo', 'Mn', 'Mc', 'Me', 'Nd', 'Nl', 'No', 'Pc', 'Pd', 'Ps', 'Pe', 'Pi',
                    'Pf', 'Po', 'Sm', 'Sc', 'Sk', 'So', 'Zs', 'Zl', 'Zp', 'Cc', 'Cf', 'Co', 'Cn'];
const categoryTests = categories.map((c) => [c, new RegExp(`^\\p{gc=${c}}$`, 'u')]);
function engineCategory(cp) {
  const s = String.fromCodePoint(cp);
  for (const [name, test] of categoryTests) if (test.test(s)) return name;
  return 'Cn';
}
function ourCategory(cp) {
  let lo = 0, hi = oracle.categories.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const [first, last, name] = oracle.categories[mid];
    if (cp < first) hi = mid - 1; else if (cp > last) lo = mid + 1; else return name;
  }
  return 'Cn';
}

// Blocks where the patterns' classes and white space differ most; only the
// code points assigned alike in both tables are drawn.
const blocks = [[0x20, 0x7e], [0xa0, 0x24f], [0x300, 0x36f], [0x370, 0x3ff], [0x400, 0x4ff], [0x5d0, 0x5ea],
                [0x600, 0x6ff], [0x900, 0x97f], [0x1680, 0x1680], [0x180e, 0x180e], [0x1e00, 0x1eff],
                [0x2000, 0x206f], [0x2100, 0x214f], [0x2150, 0x218f], [0x3000, 0x303f], [0x4e00, 0x4e3f],
                [0xfb00, 0xfb06], [0xfe00, 0xfe0f], [0xfeff, 0xfeff], [0xff10, 0xff5a], [0x1d400, 0x1d4ff],
                [0x1f300, 0x1f64f], [0xe0020, 0xe007f]];
const pool = [];
for (const [first, last] of blocks) {
  for (let cp = first; cp <= last; ++cp) {
    const ours = ourCategory(cp);
    if (ours !== 'Cn' && ours !== 'Cs' && ours === engineCategory(cp)) pool.push(cp);
  }
}

const tokens = [
  'my name is', 'My name is ', 'Patient\'s name:', 'patient’s name =', 'his name', 'her name:', 'their',
  'patient named', 'Patient', 'name', 'is', 'Dr.', 'Mr.', 'Mrs.', 'Ms.', 'Dr', '[REDACTED_NAME]', '[REDACTED_PHI]',
  '[REDACTED_PROTECTED_HEALTH_INFORMATION]', '[REDACTED_DATE]', 'MRN', 'medical record number', 'record number',
  'account number', 'member id', 'health plan beneficiary no.', 'vehicle license plate', 'device serial number',
  'implant id', 'serial no.', 'unique identifying code', 'DICOM UID', 'fingerprint', 'iris scan',
  'facial geometry template', 'voiceprint hash', 'city', 'County', 'neighbourhood', 'zip code', 'address', ':', '=',
  '#', '@', 'www.', 'http://', 'HTTPS://', '.com', '.org', 'Street', 'St', 'Ave', 'Way', 'Blvd.', 'years old',
  'year-old', 'y/o', 'yo', 'January', 'march', 'May', 'December', 'st', 'nd', 'th', ',', '/', '-', '+1', '(555)',
  'ext.', 'x', '.', '!', '?', '\n', '\r', '\'', '’', '–', 'Ann', 'O’Neil', 'Smith-Jones', 'Élodie', 'ǅemal', 'K',
  '\u212a', 'ſ', 's', '😀', '١٢٣', '9', '12', '255', '256', '192.168.0.1', '123-45-6789', '555-123-4567',
];
const separators = [' ', ' ', ' ', '', '\u00a0', '\u2028', '\ufeff', '\t', '\u3000', '\u200b', '\u180e', '  '];

function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function generator(seed) {
  const random = mulberry32(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const digits = () => String(Math.floor(random() * 10 ** (1 + Math.floor(random() * 10))));
  const letters = () => {
    let s = '';
    const n = 1 + Math.floor(random() * 12);
    for (let i = 0; i < n; ++i) s += String.fromCharCode((random() < 0.5 ? 65 : 97) + Math.floor(random() * 26));
    return s;
  };
  return () => {
    let text = '';
    const n = 1 + Math.floor(random() * 14);
    for (let i = 0; i < n; ++i) {
      const r = random();
      let token;
      if (r < 0.55) token = pick(tokens);
      else if (r < 0.7) token = digits();
      else if (r < 0.82) token = letters();
      else {
        token = '';
        const k = 1 + Math.floor(random() * 4);
        for (let j = 0; j < k; ++j) token += String.fromCodePoint(pick(pool));
      }
      text += (i ? pick(separators) : '') + token;
    }
    // Now and then one long run, to reach the bounded repeats' limits.
    if (random() < 0.05) text += 'x'.repeat(60 + Math.floor(random() * 40)) + String.fromCodePoint(pick(pool));
    return text;
  };
}

function matchesOf(text) {
  const matches = {};
  for (const p of patterns) {
    const found = [...text.matchAll(p.regexp)].map((m) => [m.index, m.index + m[0].length]);
    if (found.length) matches[p.name] = found;
  }
  return matches;
}

if (mode === 'table') {
  const [inputsPath, count] = rest;
  const inputs = JSON.parse(fs.readFileSync(inputsPath, 'utf8'));
  const next = generator(20261218);
  for (let i = 0; i < Number(count); ++i) inputs.push(next());
  const out = {
    engine: `node ${process.version}`,
    unicode: process.versions.unicode,
    ourUnicode: oracle.unicode,
    patterns: patterns.map(({ name, source, flags }) => ({ name, source, flags })),
    inputs: inputs.map((text) => ({ text, matches: matchesOf(text) })),
  };
  process.stdout.write(JSON.stringify(out, null, 1) + '\n');
} else if (mode === 'generate') {
  const [count, seed] = rest;
  const next = generator(Number(seed));
  const lines = [];
  for (let i = 0; i < Number(count); ++i) {
    const text = next();
    lines.push(JSON.stringify({ text, matches: matchesOf(text) }));
  }
  process.stdout.write(lines.join('\n') + '\n');
} else {
  process.stderr.write('usage: ecma_matches.mjs table ORACLE INPUTS COUNT | generate ORACLE COUNT SEED\n');
  process.exit(2);
}
