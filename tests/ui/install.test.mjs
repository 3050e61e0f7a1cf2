// Install runs on the page: the batch, per-tool phases and bars, the dock and the results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

let suite;
before(async () => {
  suite = await h.startSuite();
});
after(async () => {
  await suite?.close();
});

const MB = 1048576;
const three = () => [
  h.tool('ambrel', 'not_installed', { size: 1 * MB }),
  h.tool('tessary', 'update_available', { size: 2 * MB }),
  h.tool('lumbra', 'not_installed', { size: 1 * MB }),
  h.tool('dovrik', 'up_to_date'),
];
const after3 = () => [
  h.tool('ambrel', 'up_to_date', { size: 1 * MB }),
  h.tool('tessary', 'up_to_date', { size: 2 * MB, installed: '2.0.0' }),
  h.tool('lumbra', 'not_installed', { size: 1 * MB }),
  h.tool('dovrik', 'up_to_date'),
];

const card = (page, id) => page.$eval(`li[data-id="${id}"]`, (li) => ({
  state: li.dataset.state,
  phase: li.dataset.phase ?? null,
  busy: li.dataset.busy ?? null,
  badge: li.querySelector('.status .badge')?.textContent,
  badgeClass: li.querySelector('.status .badge')?.className,
  live: li.querySelector('.status').getAttribute('aria-live'),
  label: li.querySelector('.pwrap > .vers')?.textContent ?? null,
  why: li.querySelector('.why')?.textContent ?? null,
  bar: li.querySelector('.pbar') ? {
    ind: li.querySelector('.pbar').classList.contains('ind'),
    now: li.querySelector('.pbar').getAttribute('aria-valuenow'),
    label: li.querySelector('.pbar').getAttribute('aria-label'),
    width: li.querySelector('.pbar i').style.width,
  } : null,
  line: li.querySelector('.status > .vers')?.textContent ?? null,
  note: li.querySelector('.note.bad')?.textContent ?? null,
  meta: li.querySelector('.meta')?.textContent ?? null,
  ticked: li.querySelector('input.pick').checked,
  disabled: li.querySelector('input.pick').getAttribute('aria-disabled') === 'true',
}));

const dock = (page) => page.$eval('#dock-text', (d) => ({
  text: d.textContent,
  bold: d.querySelector('b')?.textContent ?? null,
  ind: d.querySelector('.pbar.overall')?.classList.contains('ind') ?? null,
  now: d.querySelector('.pbar.overall')?.getAttribute('aria-valuenow') ?? null,
  label: d.querySelector('.pbar.overall')?.getAttribute('aria-label') ?? null,
}));

test('a run of three: phases, bars, the dock and two successes with one failure', async () => {
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(h.state(three())), h.ok(h.state(after3()))], install: [h.HOLD] },
  });
  await page.waitForSelector('li.card');
  assert.equal(await h.text(page, '#dock-text'), '3 selected, 4.0 MB to download');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  assert.deepEqual(await h.calls(page, 'install'), [{ ids: ['ambrel', 'tessary', 'lumbra'] }]);
  assert.equal(await h.text(page, '#msg'), 'Installing. Large tools can take a few minutes.');

  // Everything starts queued: "Waiting", no bar, a still dotted ring, boxes disabled, no sizes.
  const queued = await card(page, 'ambrel');
  assert.deepEqual(
    { state: queued.state, phase: queued.phase, busy: queued.busy, badge: queued.badge, badgeClass: queued.badgeClass, bar: queued.bar, disabled: queued.disabled, meta: queued.meta, live: queued.live },
    { state: 'working', phase: 'queued', busy: '1', badge: 'Waiting', badgeClass: 'badge busy', bar: null, disabled: true, meta: null, live: null },
  );
  assert.equal(await page.$eval('li[data-id="ambrel"] .ring .arc', (a) => getComputedStyle(a).strokeDasharray), '3px, 9px');
  assert.equal(await page.$eval('li[data-id="dovrik"]', (li) => li.dataset.busy), '1');
  assert.deepEqual(await dock(page), { text: 'Installing 1 of 3: Ambrel, 0 KB of 4.0 MB', bold: 'Installing 1 of 3', ind: false, now: '0', label: 'Overall progress' });
  for (const sel of ['#go', '#update-all', '#check', '#check2']) assert.equal(await page.isDisabled(sel), true, sel);
  assert.equal(await page.isHidden('#select-all'), true);

  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'downloading' });
  let c = await card(page, 'ambrel');
  assert.equal(c.badge, 'Downloading…');
  assert.equal(c.phase, 'working');
  assert.deepEqual(c.bar, { ind: true, now: null, label: 'Downloading…', width: '' });
  assert.equal(c.label, 'Downloading…');
  assert.equal(c.why, 'Downloading from the Tolvane storage.');

  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'downloading 524288 1048576' });
  c = await card(page, 'ambrel');
  assert.deepEqual(c.bar, { ind: false, now: '50', label: 'Downloading…', width: '50%' });
  assert.equal(c.label, '512 KB of 1.0 MB (50%)');
  assert.deepEqual(await dock(page), { text: 'Installing 1 of 3: Ambrel, 512 KB of 4.0 MB', bold: 'Installing 1 of 3', ind: false, now: '12', label: 'Overall progress' });
  assert.equal(await page.$eval('li[data-id="ambrel"] .ring .arc', (a) => getComputedStyle(a).animationName), 'spin');

  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'verifying' });
  c = await card(page, 'ambrel');
  assert.deepEqual([c.badge, c.label, c.why, c.bar.ind], ['Checking…', 'Checking…', 'Checking the signature and checksum before anything is installed.', true]);
  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'installing' });
  c = await card(page, 'ambrel');
  assert.deepEqual([c.badge, c.why], ['Installing…', 'Copying the app into place.']);

  // Ignored: a tool outside the run, an unknown phase name.
  await h.emit(page, 'install-phase', { id: 'dovrik', phase: 'downloading 1 2' });
  await h.emit(page, 'install-phase', { id: 'tessary', phase: 'unpacking' });
  assert.equal((await card(page, 'dovrik')).state, 'up_to_date');
  assert.equal((await card(page, 'tessary')).badge, 'Waiting');

  await h.emit(page, 'install-result', { id: 'ambrel', ok: true, outcome: 'installed', message: 'Ambrel 2.0.0 was installed.' });
  c = await card(page, 'ambrel');
  assert.deepEqual([c.state, c.badge, c.badgeClass, c.ticked, c.phase], ['done', 'Installed just now', 'badge ok', false, null]);
  assert.equal((await dock(page)).bold, 'Installing 2 of 3');
  assert.equal((await dock(page)).text, 'Installing 2 of 3: Tessary, 1.0 MB of 4.0 MB');

  await h.emit(page, 'install-phase', { id: 'tessary', phase: 'downloading 3000000 2097152' });
  c = await card(page, 'tessary');
  assert.equal(c.label, '2.9 MB of 2.0 MB (100%)', 'progress beyond the total shows 100%');
  assert.equal((await dock(page)).text, 'Installing 2 of 3: Tessary, 3.0 MB of 4.0 MB', 'the dock counts only the listed size');
  await h.emit(page, 'install-result', { id: 'tessary', ok: true, outcome: 'updated', message: 'Tessary was updated to 2.0.0.' });
  assert.equal((await card(page, 'tessary')).badge, 'Updated just now');
  assert.equal((await dock(page)).bold, 'Installing 3 of 3');
  await h.emit(page, 'install-result', { id: 'lumbra', ok: false, outcome: 'refused', message: 'The checksum did not match. Refused.' });
  c = await card(page, 'lumbra');
  assert.deepEqual([c.state, c.badge, c.line, c.note], ['failed', 'Failed', 'Tick it to try again', 'The checksum did not match. Refused.']);
  assert.equal((await dock(page)).bold, 'Installing 3 of 3', 'stays at 3 of 3 until the answer');
  assert.equal((await dock(page)).now, '100');

  await h.release(page, 'install', h.ok([
    { id: 'ambrel', ok: true, outcome: 'installed', message: 'Ambrel 2.0.0 was installed.' },
    { id: 'tessary', ok: true, outcome: 'updated', message: 'Tessary was updated to 2.0.0.' },
    { id: 'lumbra', ok: false, outcome: 'refused', message: 'The checksum did not match. Refused.' },
  ]));
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.equal(await page.$eval('#msg', (m) => m.innerHTML),
    '<div class="res ok">Ambrel 2.0.0 was installed. Tessary was updated to 2.0.0.</div><div class="res bad">Lumbra: The checksum did not match. Refused.</div>');
  c = await card(page, 'ambrel');
  assert.deepEqual([c.state, c.badge, c.line, c.busy], ['up_to_date', 'Installed just now', 'Version 2.0.0', null]);
  c = await card(page, 'lumbra');
  assert.deepEqual([c.state, c.badge, c.line, c.ticked, c.disabled], ['failed', 'Failed', 'Tick it to try again', false, false]);
  assert.equal(await h.text(page, '#dock-text'), 'Nothing selected');
  assert.equal(await h.text(page, '#summary'), '1 tool failed to install', 'a failure is counted, not called up to date');

  // Late events after the answer change nothing.
  await h.emit(page, 'install-result', { id: 'lumbra', ok: true, outcome: 'installed', message: 'late' });
  assert.equal((await card(page, 'lumbra')).state, 'failed');

  // Ticking the failed tool again forgets its result: its card shows the plain status next time.
  await page.click('li[data-id="lumbra"] .card-in');
  await page.evaluate(() => render());
  c = await card(page, 'lumbra');
  assert.deepEqual([c.state, c.badge, c.ticked], ['not_installed', 'Not installed', true]);
  await h.assertClean(assert, page);
  await page.close();
});

test('a batch without sizes shows an indeterminate overall bar and no byte figures', async () => {
  const apps = [h.tool('ambrel', 'not_installed', { size: null }), h.tool('tessary', 'not_installed', { size: null })];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))], install: [h.HOLD] } });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'downloading 100 0' });
  assert.deepEqual(await dock(page), { text: 'Installing 1 of 2: Ambrel', bold: 'Installing 1 of 2', ind: true, now: null, label: 'Overall progress' });
  assert.equal((await card(page, 'ambrel')).bar.ind, true, 'a zero total gives no percentage');
  await page.close();
});

test('a rejected install marks every tool of the run failed with its text', async () => {
  const apps = [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'not_installed')];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))], install: [h.fail('The tool list could not be loaded. Nothing was changed.')] } });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.equal(await page.$eval('#msg', (m) => m.innerHTML),
    '<div class="res bad">Ambrel: The tool list could not be loaded. Nothing was changed.</div><div class="res bad">Tessary: The tool list could not be loaded. Nothing was changed.</div>');
  for (const id of ['ambrel', 'tessary']) {
    const c = await card(page, id);
    assert.deepEqual([c.state, c.note, c.line, c.ticked], ['failed', 'The tool list could not be loaded. Nothing was changed.', 'Tick it to try again', false]);
  }
  await page.close();
});

test('without event listening the answer alone finishes the run', async () => {
  const apps = [h.tool('ambrel', 'update_available'), h.tool('tessary', 'update_available')];
  const done = [h.tool('ambrel', 'up_to_date'), h.tool('tessary', 'update_available')];
  const page = await h.openPage(suite, {
    listen: false,
    answers: {
      get_state: [h.ok(h.state(apps)), h.ok(h.state(done))],
      install: [h.ok([
        { id: 'ambrel', ok: true, outcome: 'updated', message: 'Ambrel was updated to 2.0.0.' },
        { id: 'tessary', ok: true, outcome: 'already_installed', message: 'Tessary 2.0.0 is already installed.' },
      ])],
    },
  });
  await page.waitForSelector('li.card');
  assert.equal(await h.text(page, '#update-all'), 'Update all (2)');
  await page.click('#update-all');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.deepEqual(await h.calls(page, 'install'), [{ ids: ['ambrel', 'tessary'] }]);
  assert.equal((await card(page, 'ambrel')).badge, 'Installed just now');
  // The list read after the run still offers Tessary's update, so its success is not shown.
  assert.equal((await card(page, 'tessary')).badge, 'Update available');
  assert.equal(await page.$eval('#msg', (m) => m.innerHTML), '<div class="res ok">Ambrel was updated to 2.0.0. Tessary 2.0.0 is already installed.</div>');
  await h.assertClean(assert, page);
  await page.close();
});

test('a run that names a tool no longer listed uses its id; markup in messages stays text', async () => {
  const apps = [h.tool('ambrel', 'not_installed')];
  const page = await h.openPage(suite, {
    answers: {
      get_state: [h.ok(h.state(apps)), h.ok(h.state([]))],
      install: [h.ok([{ id: 'ambrel', ok: false, outcome: 'failed', message: '<i>gone</i>' }])],
    },
  });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.equal(await page.$eval('#msg', (m) => m.innerHTML), '<div class="res bad">ambrel: &lt;i&gt;gone&lt;/i&gt;</div>');
  await page.close();
});

test('automatic update on open installs only updates, once', async () => {
  const apps = [h.tool('ambrel', 'update_available'), h.tool('tessary', 'not_installed'), h.tool('lumbra', 'update_available')];
  const on = h.state(apps, { settings: { keep_apps_updated: true } });
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(on)], install: [h.ok([])] },
  });
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.deepEqual(await h.calls(page, 'install'), [{ ids: ['ambrel', 'lumbra'] }]);
  await page.click('#check');
  await page.waitForFunction(() => window.__fake.count('get_state') === 3 && !busy);
  assert.equal(await page.evaluate(() => window.__fake.count('install')), 1, 'runs at most once per page load');
  await page.close();

  const cases = [
    ['setting off', h.state(apps)],
    ['tool-list error', h.state([], { catalogue_error: 'No list.', settings: { keep_apps_updated: true } })],
    ['no updates', h.state([h.tool('tessary', 'not_installed')], { settings: { keep_apps_updated: true } })],
  ];
  for (const [why, rec] of cases) {
    const p = await h.openPage(suite, { answers: { get_state: [h.ok(rec)], install: [h.ok([])] } });
    await p.waitForFunction(() => window.__fake.count('get_state') === 1 && !busy);
    await p.waitForTimeout(100);
    assert.equal(await p.evaluate(() => window.__fake.count('install')), 0, why);
    await p.close();
  }
});

test('reduced motion: a working card shows a still arc, an indeterminate fill stops', async () => {
  const apps = [h.tool('ambrel', 'not_installed')];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))], install: [h.HOLD] } }, { reducedMotion: 'reduce' });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  await h.emit(page, 'install-phase', { id: 'ambrel', phase: 'downloading' });
  const look = await page.evaluate(() => {
    const arc = getComputedStyle(document.querySelector('li[data-id="ambrel"] .ring .arc'));
    const fill = getComputedStyle(document.querySelector('li[data-id="ambrel"] .pbar i'));
    const bar = document.querySelector('li[data-id="ambrel"] .pbar').getBoundingClientRect().width;
    return { anim: arc.animationName, dash: arc.strokeDasharray, fillAnim: fill.animationName, fillWidth: parseFloat(fill.width) / bar, opacity: fill.opacity, transition: fill.transitionDuration };
  });
  assert.deepEqual(look, { anim: 'none', dash: '120px, 200px', fillAnim: 'none', fillWidth: 1, opacity: '0.5', transition: '0s' });
  await page.close();
});
