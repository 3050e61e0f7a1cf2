// The page runs in macOS 11's own WebKit, which may be as old as Safari 14.1's engine. Every
// feature below is looked for in the page's style sheets, scripts and document; one that Safari
// 14.1 lacks fails the test unless the page keeps working without it (a fallback that the row
// names and the sources must also show).
// First Safari versions from MDN's browser-compat-data as published by the web-features project,
// https://web-platform-dx.github.io/web-features-explorer/features/<id>/ (the id in each row).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { uiDir } from './harness.mjs';

const TARGET = [14, 1];

// [what, web-features id, first Safari version, pattern, where: css | js | html, fallback?]
const FEATURES = [
  [':has()', 'has', '15.4', /:has\(/, 'css'],
  ['color-mix()', 'color-mix', '16.2', /color-mix\(/, 'css'],
  ['container queries', 'container-queries', '16.0', /@container\b|container-type\s*:/, 'css'],
  [':focus-visible', 'focus-visible', '15.4', /:focus-visible/, 'css'],
  ['aspect-ratio', 'aspect-ratio', '15.0', /(^|[\s;{])aspect-ratio\s*:/, 'css'],
  ['overflow: clip', 'overflow-clip', '16.0', /overflow(-x|-y)?\s*:\s*clip\b/, 'css'],
  ['lab(), lch() and their ok forms', 'lab', '15.0', /\b(ok)?(lab|lch)\(/, 'css'],
  ['cascade layers', 'cascade-layers', '15.4', /@layer\b/, 'css'],
  ['accent-color', 'accent-color', '15.4', /accent-color\s*:/, 'css'],
  ['small, large and dynamic viewport units', 'viewport-unit-variants', '15.4', /\d(s|l|d)v(h|w|i|b|min|max)\b/, 'css'],
  ['@property', 'registered-custom-properties', '16.4', /@property\b/, 'css'],
  ['subgrid', 'subgrid', '16.0', /\bsubgrid\b/, 'css'],
  ['flexbox gap', 'flexbox-gap', '14.1', /(^|[\s;{])(row-|column-)?gap\s*:/, 'css'],
  ['inset', 'inset', '14.1', /(^|[\s;{])inset\s*:/, 'css'],
  [':is() and :where()', 'is', '14.0', /:(is|where)\(/, 'css'],
  ['<dialog>', 'dialog', '15.4', /<dialog\b|\.showModal\(/, 'html js'],
  ['inert', 'inert', '15.5', /\binert\b/, 'html js', {
    why: 'the shell is also hidden from assistive technology, the scrim takes the clicks and Tab is kept inside the drawer by the page',
    needs: /setAttr\(el\('shell'\), 'aria-hidden'/,
  }],
  ['structuredClone()', 'structured-clone', '15.4', /\bstructuredClone\(/, 'js'],
  ['Array and string at()', 'array-at', '15.4', /\.at\(/, 'js'],
  ['Object.hasOwn()', 'object-hasown', '15.4', /Object\.hasOwn\(/, 'js'],
  ['findLast() and findLastIndex()', 'array-findlast', '15.4', /\.findLast(Index)?\(/, 'js'],
  ['class static initialization blocks', 'class-syntax', '16.4', /\bstatic\s*\{/, 'js'],
  ['private class methods', 'class-syntax', '15.0', /^\s*(static\s+)?(get\s+|set\s+|async\s+)?#[A-Za-z_$][\w$]*\s*\(/m, 'js'],
  ['private class fields', 'class-syntax', '14.1', /this\.#[A-Za-z_$]/, 'js'],
  ['top-level await (module scripts)', 'top-level-await', '15.0', /type=["']module["']/, 'html'],
  ['logical assignment', 'logical-assignments', '14.0', /(\?\?|\|\||&&)=/, 'js'],
  ['nullish coalescing', 'nullish-coalescing', '13.1', /\?\?[^=]/, 'js'],
  ['optional chaining', 'optional-chaining', '13.1', /\?\.[^\d]/, 'js'],
  ['String replaceAll()', 'string-replaceall', '13.1', /\.replaceAll\(/, 'js'],
  ['scrollIntoView() options', 'scroll-into-view', '14.0', /scrollIntoView\(\{/, 'js'],
  ['smooth scrolling', 'scroll-behavior', '15.4', /behavior\s*:\s*['"]smooth|scroll-behavior\s*:\s*smooth/, 'css js'],
];

const newer = (version) => {
  const [major, minor = 0] = version.split('.').map(Number);
  return major > TARGET[0] || (major === TARGET[0] && minor > TARGET[1]);
};

// Comments may name a feature the code does not use.
function code(name, text) {
  if (name.endsWith('.css')) return text.replace(/\/\*[\s\S]*?\*\//g, '');
  if (name.endsWith('.js')) return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
  return text.replace(/<!--[\s\S]*?-->/g, '');
}

async function sources() {
  const out = [];
  for (const name of await readdir(uiDir)) {
    const kind = { '.css': 'css', '.js': 'js', '.html': 'html' }[path.extname(name)];
    if (kind) out.push({ name, kind, text: code(name, await readFile(path.join(uiDir, name), 'utf8')) });
  }
  return out;
}

function scan(files) {
  const found = [];
  for (const [what, id, version, pattern, where, fallback] of FEATURES) {
    if (!newer(version)) continue;
    for (const f of files) {
      if (!where.split(' ').includes(f.kind) || !pattern.test(f.text)) continue;
      if (fallback && files.some((g) => fallback.needs.test(g.text))) continue;
      found.push(`${f.name}: ${what} (Safari ${version}, web-features "${id}")`);
    }
  }
  return found;
}

test('the page uses nothing newer than Safari 14.1 without a fallback', async () => {
  const files = await sources();
  assert.ok(files.some((f) => f.name === 'app.js') && files.some((f) => f.name === 'app.css'), 'the page sources were read');
  assert.deepEqual(scan(files), []);
});

test('the feature scan finds what it looks for and skips comments', () => {
  const rows = [
    ['app.css', 'css', '.card:has(.pick:checked) { color: red; }', ':has()'],
    ['app.css', 'css', 'a { background: color-mix(in srgb, red 5%, blue); }', 'color-mix()'],
    ['kit.css', 'css', ':focus-visible { outline: 0; }', ':focus-visible'],
    ['app.css', 'css', '.shell { overflow: clip; }', 'overflow: clip'],
    ['app.js', 'js', 'const o = Object.hasOwn(a, b);', 'Object.hasOwn()'],
    ['app.js', 'js', 'const last = list.at(-1);', 'Array and string at()'],
    ['app.js', 'js', 'class A {\n  #go() {}\n}', 'private class methods'],
    ['app.js', 'js', 'shell.inert = true;', 'inert'],
    ['index.html', 'html', '<dialog id="d"></dialog>', '<dialog>'],
  ];
  for (const [name, kind, text, what] of rows) {
    const hits = scan([{ name, kind, text: code(name, text) }]);
    assert.equal(hits.length, 1, `${text}: ${hits}`);
    assert.ok(hits[0].includes(what), hits[0]);
  }
  const clean = [
    ['app.css', 'css', '/* no :has() or color-mix() here */ .card.ticked { gap: 8px; inset: 0; }'],
    ['app.js', 'js', "// Object.hasOwn is newer\nconst u = s.replace(/^https:\\/\\//, '');"],
    ['app.js', 'js', "shell.inert = true;\nsetAttr(el('shell'), 'aria-hidden', 'true');"],
    ['app.js', 'js', "const n = a ?? b; const m = a?.b;"],
  ];
  for (const [name, kind, text] of clean) assert.deepEqual(scan([{ name, kind, text: code(name, text) }]), [], text);
});
