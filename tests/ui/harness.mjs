// Shared harness of the page tests: a static server for ui/ with the window's content policy,
// Debian's Chromium driven by playwright-core, and a scripted stand-in for the window bridge.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const uiDir = path.join(repoRoot, 'ui');
export const artifactsDir = path.join(repoRoot, 'test-artifacts', 'ui');
export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

export async function startServer() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(uiDir, '.' + rel);
    if (!file.startsWith(uiDir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': CSP }).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { server, origin: `http://127.0.0.1:${port}` };
}

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// One browser with a fresh profile and one static server per test file.
export async function startSuite() {
  const { server, origin } = await startServer();
  const profile = await mkdtemp(path.join(tmpdir(), 'tolvane-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ARGS,
    viewport: { width: 900, height: 660 },
    locale: 'en-US',
    timezoneId: 'UTC',
  });
  for (const p of context.pages()) await p.close();
  return {
    origin,
    context,
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// The bridge stand-in (config.theme: the stored theme it hands over). Every command takes the
// next of its scripted answers (the last one repeats): {value}, {error} or {hold: true}, with an
// optional delay in ms. A held call waits for __fake.release(command, answer).
function installFake(config) {
  const answers = config.answers || {};
  const fake = {
    calls: [],
    held: [],
    listeners: {},
    csp: [],
    set(command, list) {
      answers[command] = list;
    },
    release(command, answer) {
      const i = fake.held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error(`no held ${command} call`);
      const [h] = fake.held.splice(i, 1);
      if ('error' in answer) h.reject(answer.error);
      else h.resolve(JSON.parse(JSON.stringify(answer.value)));
    },
    emit(event, payload) {
      for (const fn of fake.listeners[event] || []) fn(JSON.parse(JSON.stringify(payload)));
    },
    count(command) {
      return fake.calls.filter((c) => c.command === command).length;
    },
  };
  window.__fake = fake;
  document.addEventListener('securitypolicyviolation', (e) => fake.csp.push(`${e.violatedDirective} ${e.blockedURI}`));
  const bridge = {
    invoke(command, args) {
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)), at: Date.now() });
      const list = answers[command] || [];
      const answer = list.length > 1 ? list.shift() : list[0];
      if (!answer) return Promise.reject(`unscripted command ${command}`);
      return new Promise((resolve, reject) => {
        const settle = () => {
          if (answer.hold) fake.held.push({ command, resolve, reject });
          else if ('error' in answer) reject(answer.error);
          else resolve(JSON.parse(JSON.stringify(answer.value === undefined ? null : answer.value)));
        };
        if (answer.delay) setTimeout(settle, answer.delay);
        else settle();
      });
    },
  };
  // The stored theme the window's document-start script hands over, when the test gives one.
  if ('theme' in config) Object.defineProperty(bridge, 'theme', { value: config.theme, enumerable: true });
  if (config.listen !== false) {
    bridge.listen = (event, handler) => {
      (fake.listeners[event] = fake.listeners[event] || []).push(handler);
    };
  }
  window.tolvane = bridge;
}

// Opens the page with a scripted bridge. Collects console errors, page errors and any request
// that leaves the page's own origin.
export async function openPage(suite, config = {}, options = {}) {
  const page = await suite.context.newPage();
  const problems = [];
  // Chromium asks for /favicon.ico by itself; the window's web view does not, so its 404 is noise.
  page.on('console', (m) => {
    if (/^Failed to load resource/.test(m.text())) return;
    if (m.type() === 'error' || /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`response ${r.status()}: ${r.url()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('request', (r) => {
    if (!r.url().startsWith(suite.origin + '/')) problems.push(`request: ${r.url()}`);
  });
  await page.emulateMedia({
    colorScheme: options.colorScheme || 'dark',
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  if (options.clock) await page.clock.install({ time: options.clock });
  await page.addInitScript(installFake, config);
  await page.goto(suite.origin + '/index.html');
  page.problems = problems;
  return page;
}

// Fails when the page logged an error, broke its content policy or left its origin.
export async function assertClean(assert, page) {
  const csp = await page.evaluate(() => window.__fake.csp);
  assert.deepEqual(csp, [], 'content policy violations');
  assert.deepEqual(page.problems, [], 'console errors or outside requests');
}

export async function shot(page, name) {
  await mkdir(artifactsDir, { recursive: true });
  await page.waitForTimeout(350); // let fades and slides finish
  // The window never scrolls as a whole: only the list and the drawer bodies do.
  const offsets = await page.evaluate(() => [document.scrollingElement.scrollLeft, document.scrollingElement.scrollTop, document.getElementById('shell').scrollLeft, document.getElementById('shell').scrollTop]);
  if (offsets.some(Boolean)) throw new Error(`the page scrolled as a whole: ${offsets}`);
  await page.screenshot({ path: path.join(artifactsDir, name + '.png') });
}

export const calls = (page, command) => page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c).map((x) => x.args), command);
export const release = (page, command, answer) => page.evaluate(([c, a]) => window.__fake.release(c, a), [command, answer]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const setAnswers = (page, command, list) => page.evaluate(([c, l]) => window.__fake.set(c, l), [command, list]);
export const heldCount = (page, command) => page.evaluate((c) => window.__fake.held.filter((h) => h.command === c).length, command);
export const text = (page, selector) => page.locator(selector).evaluate((n) => n.textContent);

// ---- Scripted data ----
export const SETTINGS = {
  keep_apps_updated: false,
  channel: 'stable',
  install_location: 'system',
  start_at_login: false,
  theme: 'system',
};

const NAMES = { ambrel: 'Ambrel', tessary: 'Tessary', lumbra: 'Lumbra', dovrik: 'Dovrik', nessel: 'Nessel', orvik: 'Orvik' };

export function tool(id, status, extra = {}) {
  const base = {
    id,
    name: NAMES[id] || id,
    summary: `${NAMES[id] || id} does one small thing well.`,
    bundle_name: `${NAMES[id] || id}.app`,
    has_info: false,
    latest: '2.0.0',
    installed: null,
    status,
    error: null,
    size: 5 * 1048576,
  };
  if (status === 'up_to_date') base.installed = '2.0.0';
  if (status === 'update_available') base.installed = '1.4.0';
  if (status === 'newer_installed') base.installed = '2.1.0';
  if (status === 'unavailable') Object.assign(base, { latest: null, size: null, error: 'The release manifest of this tool could not be verified. Refused.' });
  return { ...base, ...extra };
}

export function state(apps, extra = {}) {
  return {
    catalogue_error: null,
    apps,
    settings: { ...SETTINGS, ...(extra.settings || {}) },
    platform: 'macos x86_64',
    data_dir: '/Users/ada/Library/Application Support/app.tolvane',
    install_root: '/Applications',
    version: '0.3.1',
    ...Object.fromEntries(Object.entries(extra).filter(([k]) => k !== 'settings')),
  };
}

export const ok = (value) => ({ value });
export const fail = (error) => ({ error });
export const HOLD = { hold: true };

// The most one interaction with 200 tools may take (script, style and layout), in either engine.
export const BENCH_LIMIT_MS = 50;
