// Writes the application's Material 3 colour roles as data.
//
// Qt has no Material 3 scheme generator, so the roles are computed once here
// with Google's reference implementation and committed as JSON. The
// application reads that JSON at start and keeps a compiled-in copy of the
// same numbers for when the file is missing or damaged.
//
// Regenerate (Node 20.6 or later; the package lives outside the repository):
//   mkdir -p /tmp/mcu && (cd /tmp/mcu && npm install @material/material-color-utilities@0.4.0)
//   node tools/theme/generate_scheme.mjs /tmp/mcu/node_modules > data/theme/m3-scheme-2196f3.json
//   node tools/theme/generate_scheme.mjs /tmp/mcu/node_modules --cpp
// and paste the second command's table into app/ui/seed_color_schemes.cpp, so
// the compiled-in fallback stays the same numbers as the data file.

import { createRequire, register } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

const args = process.argv.slice(2);
const asCpp = args.includes('--cpp');
const modulesDir = args.find((a) => !a.startsWith('--')) ?? process.env.NODE_PATH ?? '';

const packageName = '@material/material-color-utilities';
const packageDir = modulesDir ? path.join(modulesDir, packageName)
                              : path.dirname(createRequire(import.meta.url).resolve(`${packageName}/package.json`));
// Release 0.4.0 ships a few relative imports without their ".js" extension,
// which Node's ES module resolver refuses; retry such imports with it.
register('data:text/javascript,' + encodeURIComponent(`
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error?.code !== 'ERR_MODULE_NOT_FOUND' || !specifier.startsWith('.') || specifier.endsWith('.js'))
      throw error;
    return next(specifier + '.js', context);
  }
}`));
const mcu = await import(pathToFileURL(path.join(packageDir, 'index.js')).href);
const packageVersion = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8')).version;

const seed = 0xff2196f3;

// The roles the application uses, in the order it lists them.
const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'background', 'onBackground', 'surface', 'onSurface',
  'surfaceVariant', 'onSurfaceVariant', 'outline', 'outlineVariant',
  'shadow', 'scrim', 'inverseSurface', 'inverseOnSurface', 'inversePrimary',
];

const hex = (argb) => '#' + (argb >>> 0).toString(16).padStart(8, '0').toUpperCase();

// The tonal-spot variant at standard contrast, 2021 colour spec: the scheme
// Material 3 toolkits build from a single seed colour.
function scheme(isDark) {
  const s = new mcu.SchemeTonalSpot(mcu.Hct.fromInt(seed), isDark, 0.0, '2021');
  const out = {};
  for (const role of roles) out[role] = hex(s[role]);
  return out;
}

const document = {
  generator: 'tools/theme/generate_scheme.mjs',
  package: packageName,
  packageVersion,
  variant: 'tonalSpot',
  contrastLevel: 0,
  specVersion: '2021',
  seed: hex(seed),
  light: scheme(false),
  dark: scheme(true),
};

// The package's own published expectations for a pure blue seed; a release
// that no longer meets them computes a different scheme, and nothing is written.
const reference = [
  [false, 'primary', 0xff555992], [false, 'surface', 0xfffbf8ff], [false, 'onSurface', 0xff1b1b21],
  [true, 'primary', 0xffbec2ff], [true, 'surface', 0xff131318], [true, 'onError', 0xff690005],
];
for (const [isDark, role, expected] of reference) {
  const actual = new mcu.SchemeTonalSpot(mcu.Hct.fromInt(0xff0000ff), isDark, 0.0, '2021')[role] >>> 0;
  if (actual !== expected) {
    console.error(`reference check failed: ${isDark ? 'dark' : 'light'} ${role} is ${hex(actual)}, expected ${hex(expected)}`);
    process.exit(1);
  }
}

if (asCpp) {
  for (const brightness of ['light', 'dark']) {
    console.log(`// ${brightness}`);
    const values = roles.map((role) => `0x${document[brightness][role].slice(1)}u`);
    for (let i = 0; i < values.length; i += 6) console.log('    ' + values.slice(i, i + 6).join(', ') + ',');
  }
} else {
  process.stdout.write(JSON.stringify(document, null, 2) + '\n');
}
