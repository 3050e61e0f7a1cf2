// The list over time and at length: the last good list kept through failed reads, cards updated
// in place, one Tab stop with arrow keys, focus kept through redraws, failures counted, long runs.
// Screenshots of both looks go to test-artifacts/ui/.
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

const LOOKS = ['dark', 'light'];
const MB = 1048576;
const idle = (page, reads) => page.waitForFunction((n) => window.__fake.count('get_state') === n && !busy, reads);
const many = (n, status = 'not_installed', extra = {}) => Array.from({ length: n }, (_, i) => h.tool(`tool${i}`, status, { name: `Tool ${i + 1}`, has_info: i % 2 === 0, ...extra }));
const focused = (page) => page.evaluate(() => {
  const f = document.activeElement;
  return f.getAttribute('aria-label') || f.id || f.tagName;
});
const OFFLINE = 'The tool list could not be fetched: the connection timed out.';

for (const look of LOOKS) {
  test(`${look}: a setting or a failed check never wipes a good list`, async () => {
    const apps = [h.tool('ambrel', 'update_available'), h.tool('tessary', 'not_installed'), h.tool('lumbra', 'up_to_date')];
    const good = h.state(apps);
    const broken = h.state([], { catalogue_error: OFFLINE, settings: { theme: look } });
    const page = await h.openPage(suite, {
      answers: { get_state: [h.ok(good), h.ok(broken), h.fail('The window shell stopped.'), h.ok(h.state(apps.slice(1)))], set_settings: [h.ok(null)] },
    }, { colorScheme: look });
    await page.waitForSelector('li.card');
    await page.evaluate(() => document.querySelectorAll('#list li.card').forEach((li) => { li.__kept = true; }));
    const kept = () => page.$$eval('#list li.card', (l) => l.map((li) => `${li.dataset.id}:${li.__kept === true}`));
    const good1 = (await h.text(page, '#checked')).replace('Last checked ', '');

    // A setting saved while the store is unreachable: the list stays, marked as not current.
    await page.click('#open-settings');
    await page.click(`label.radio:has(input[name="theme"][value="${look}"])`);
    await idle(page, 2);
    assert.deepEqual(await kept(), ['ambrel:true', 'tessary:true', 'lumbra:true']);
    assert.equal(await h.text(page, '#checked'), `Could not check just now: ${OFFLINE} Showing the list from ${good1}.`);
    assert.equal(await h.text(page, '#summary'), '1 update available');
    assert.equal(await page.isChecked(`input[name="theme"][value="${look}"]`), true, 'the new record\'s settings are taken');
    await page.keyboard.press('Escape');
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-kept-list-after-setting`);

    // A check whose call fails outright keeps it too.
    await page.click('#check');
    await page.waitForFunction(() => document.getElementById('msg').textContent.startsWith('Could not'));
    assert.deepEqual(await kept(), ['ambrel:true', 'tessary:true', 'lumbra:true']);
    assert.equal(await h.text(page, '#checked'), `Could not check just now: The window shell stopped. Showing the list from ${good1}.`);
    assert.equal(await page.$eval('#checked', (c) => c.classList.contains('stale')), true);

    // A good read ends it.
    await page.waitForFunction(() => document.getElementById('check').getAttribute('aria-disabled') === 'false');
    await page.click('#check');
    await page.waitForFunction(() => !document.getElementById('checked').classList.contains('stale'));
    assert.deepEqual(await kept(), ['tessary:true', 'lumbra:true']);
    assert.match(await h.text(page, '#checked'), /^Last checked \d{1,2}:\d\d\s[AP]M$/);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: a run's failures are counted and its reasons scroll from the keyboard`, async () => {
    const apps = many(12);
    const results = apps.map((a, i) => (i < 2
      ? { id: a.id, ok: true, outcome: 'installed', message: `${a.name} 2.0.0 was installed.` }
      : { id: a.id, ok: false, outcome: 'failed', message: 'The download was cut off before the end. Nothing was changed.' }));
    const installed = apps.map((a, i) => (i < 2 ? { ...a, status: 'up_to_date', installed: '2.0.0' } : a));
    const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps)), h.ok(h.state(installed))], install: [h.ok(results)] } }, { colorScheme: look });
    await page.setViewportSize({ width: 760, height: 560 });
    await page.waitForSelector('li.card');
    await page.click('#go');
    await idle(page, 2);
    assert.equal(await h.text(page, '#summary'), '10 tools failed to install');
    // The scroll bar is the page's own, so it shows where the system hides scroll bars until used
    // (the test browser hides every scroll bar, so only its style can be read here).
    const line = await page.$eval('#msg', (m) => ({ tab: m.getAttribute('tabindex'), label: m.getAttribute('aria-label'), bar: getComputedStyle(m, '::-webkit-scrollbar').width, scrolls: m.scrollHeight > m.clientHeight }));
    assert.deepEqual(line, { tab: '0', label: 'Messages', bar: '8px', scrolls: true });
    await page.focus('#go');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Messages');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.getElementById('msg').scrollTop > 0, null, { timeout: 2000 }); // End scrolls the reasons
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-failures-counted`);

    // Ticking a failed tool to try again takes it out of the count.
    await page.click('li[data-id="tool2"] .card-in');
    assert.equal(await h.text(page, '#summary'), '9 tools failed to install');
    // A short message needs no scrolling and is no Tab stop.
    await page.evaluate(() => setMsg('Checking…'));
    assert.deepEqual(await page.$eval('#msg', (m) => [m.getAttribute('tabindex'), m.getAttribute('aria-label')]), [null, null]);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: an error raised in the settings drawer shows inside it`, async () => {
    const page = await h.openPage(suite, {
      answers: { get_state: [h.ok(h.state(many(3)))], set_settings: [h.fail('Start at login needs Tolvane in Applications. Move it there first. Nothing was changed.')] },
    }, { colorScheme: look });
    await page.waitForSelector('li.card');
    await page.click('#open-settings');
    await page.click('label.opt:has(#login)');
    await page.waitForFunction(() => document.getElementById('drawer-msg').textContent !== '');
    const seen = await page.evaluate(() => {
      const r = document.getElementById('drawer-msg').getBoundingClientRect();
      const d = document.getElementById('drawer').getBoundingClientRect();
      const top = document.elementFromPoint(r.left + 30, r.top + r.height / 2);
      return { inside: r.left >= d.left && r.right <= d.right && r.bottom <= d.bottom, onTop: top && top.closest('#drawer') !== null };
    });
    assert.deepEqual(seen, { inside: true, onTop: true });
    assert.equal(await h.text(page, '#msg'), '');
    await h.shot(page, `${look}-drawer-error`);
    await page.keyboard.press('Escape');
    await page.click('#open-settings');
    assert.equal(await h.text(page, '#drawer-msg'), '', 'an opening starts with an empty line');
    await page.close();
  });

  test(`${look}: a long run names the tool being installed and keeps it in view`, async () => {
    const apps = many(40, 'not_installed', { size: 30 * MB });
    const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))], install: [h.HOLD] } }, { colorScheme: look });
    await page.waitForSelector('li.card');
    await page.focus('#go');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('install') === 1);
    for (let i = 0; i < 30; i++) await h.emit(page, 'install-result', { id: `tool${i}`, ok: true, outcome: 'installed', message: 'Installed.' });
    await h.emit(page, 'install-phase', { id: 'tool30', phase: `downloading ${12 * MB} ${30 * MB}` });
    assert.equal(await h.text(page, '#dock-text'), 'Installing 31 of 40: Tool 31, 912 MB of 1.2 GB');
    const view = await page.evaluate(() => {
      const list = document.getElementById('list').getBoundingClientRect();
      const card = document.querySelector('li[data-id="tool30"]').getBoundingClientRect();
      return card.top >= list.top && card.bottom <= list.bottom;
    });
    assert.equal(view, true, 'the card being installed is in view');
    assert.equal(await focused(page), 'go', 'scrolling it into view moved no focus');
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-long-run`);
    await page.close();
  });

  test(`${look}: a first start with no answer says it is still trying`, async () => {
    const page = await h.openPage(suite, { answers: { get_state: [h.HOLD] } }, { colorScheme: look, clock: new Date('2026-12-12T15:07:00Z') });
    await page.waitForSelector('li.skeleton');
    await page.clock.runFor(3000);
    assert.equal(await h.text(page, '#summary'), 'Loading the tool list…');
    await page.clock.runFor(1500);
    assert.equal(await h.text(page, '#summary'), 'Still trying to reach the tool list…');
    await h.shot(page, `${look}-still-trying`);
    await h.release(page, 'get_state', h.ok(h.state(many(2))));
    await page.waitForSelector('li.card');
    assert.equal(await h.text(page, '#summary'), 'Nothing installed yet. Tick the tools you want.');
    await page.close();
  });
}

test('cards are updated in place: a check, a tick, Select all and a progress event keep every element', async () => {
  const apps = many(20);
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps)), { value: h.state(apps), delay: 50 }], install: [h.HOLD] } });
  await page.waitForSelector('li.card');
  await page.evaluate(() => {
    for (const n of document.querySelectorAll('#list li.card, #list input.pick, #list button.more')) n.__old = true;
    window.__touched = new Set();
    new MutationObserver((records) => {
      for (const r of records) {
        const li = (r.target.nodeType === 1 ? r.target : r.target.parentElement).closest('li.card');
        window.__touched.add(li ? li.dataset.id : r.target.id || r.target.tagName);
      }
    }).observe(document.getElementById('list'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const fresh = () => page.$$eval('#list li.card, #list input.pick, #list button.more', (l) => l.filter((n) => !n.__old).length);
  const touched = () => page.evaluate(() => {
    const t = [...window.__touched];
    window.__touched.clear();
    return t;
  });
  await page.click('#check');
  await page.waitForFunction(() => document.getElementById('check').getAttribute('aria-disabled') === 'false');
  assert.equal(await fresh(), 0, 'a check');
  await touched();
  await page.click('li[data-id="tool3"] .card-in');
  assert.equal(await fresh(), 0, 'a tick');
  assert.deepEqual((await touched()).sort(), ['tool0', 'tool3'], 'a tick touches its own card and the one that held the Tab stop');
  await page.click('#select-all');
  assert.equal(await fresh(), 0, 'Select all');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  await touched();
  await h.emit(page, 'install-phase', { id: 'tool5', phase: `downloading ${MB} ${4 * MB}` });
  assert.equal(await fresh(), 0, 'a progress event');
  assert.deepEqual(await touched(), ['tool5'], 'a progress event touches its own card only');
  await page.close();
});

test('the list is one Tab stop; arrow keys, Home and End move between cards', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(many(200)))] } });
  await page.waitForSelector('li.card');
  assert.equal(await page.$$eval('#list [tabindex="0"]', (l) => l.length), 1);
  await page.focus('#select-all');
  const steps = [];
  for (const key of ['Tab', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft', 'End', 'Home', 'ArrowUp', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    steps.push(`${key} → ${await focused(page)}`);
  }
  assert.deepEqual(steps, [
    'Tab → Select Tool 1',
    'ArrowDown → Select Tool 2',
    'ArrowDown → Select Tool 3',
    'ArrowRight → More about Tool 3',
    'ArrowDown → Select Tool 4', // no details button there: its box
    'ArrowUp → Select Tool 3',
    'ArrowRight → More about Tool 3',
    'ArrowLeft → Select Tool 3',
    'End → Select Tool 200',
    'Home → Select Tool 1',
    'ArrowUp → Select Tool 1',
    'Tab → go',
    'Shift+Tab → Select Tool 1',
  ]);
  // The stop stays on the control last used, through a redraw too.
  await page.keyboard.press('End');
  await page.evaluate(() => render());
  assert.deepEqual(await page.$$eval('#list [tabindex="0"]', (l) => l.map((n) => n.getAttribute('aria-label'))), ['Select Tool 200']);
  assert.equal(await focused(page), 'Select Tool 200');
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0, 'the arrow keys never scroll the window');
  await h.assertClean(assert, page);
  await page.close();
});

test('focus stays on a details button through progress, the end of a run and a redrawn list behind the drawer', async () => {
  const apps = [h.tool('ambrel', 'not_installed', { has_info: true }), h.tool('tessary', 'not_installed', { has_info: true }), h.tool('lumbra', 'up_to_date', { has_info: true })];
  const done = apps.map((a) => ({ ...a, status: 'up_to_date', installed: '2.0.0' }));
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(h.state(apps)), h.ok(h.state(done)), h.HOLD], install: [h.HOLD], app_info: [h.ok({ version: '2.0.0', released: '2026-11-02', notes: [], needs: 'macOS 11', platforms: ['macOS'] })] },
  });
  await page.waitForSelector('li.card');
  await page.focus('li[data-id="tessary"] input.pick');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), 'More about Tessary');
  await page.evaluate(() => document.getElementById('go').click());
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  for (const phase of ['downloading 1 4', 'downloading 2 4', 'verifying']) {
    await h.emit(page, 'install-phase', { id: 'tessary', phase });
    assert.equal(await focused(page), 'More about Tessary', phase);
  }
  await h.emit(page, 'install-result', { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' });
  assert.equal(await focused(page), 'More about Tessary', 'its result');
  await h.release(page, 'install', h.ok([{ id: 'ambrel', ok: true, outcome: 'installed', message: 'Ambrel 2.0.0 was installed.' }, { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' }]));
  await idle(page, 2);
  assert.equal(await focused(page), 'More about Tessary', 'the end of the run');

  // The details drawer's opener, after the list behind it was redrawn in another order.
  await page.evaluate(() => document.getElementById('check').click());
  await page.keyboard.press('Enter');
  await page.waitForSelector('#info-body .info-ver');
  await h.release(page, 'get_state', h.ok(h.state([done[2], done[1], done[0]])));
  await page.waitForFunction(() => document.querySelector('#list li.card').dataset.id === 'lumbra');
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'More about Tessary');
  await h.assertClean(assert, page);
  await page.close();
});

test('a tool held by another install shows that it waits, and why', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(many(2)))], install: [h.HOLD] } });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  await h.emit(page, 'install-phase', { id: 'tool1', phase: 'waiting for another install of Tool 2' });
  const card = await page.$eval('li[data-id="tool1"]', (li) => ({
    phase: li.dataset.phase,
    badge: li.querySelector('.badge').textContent,
    why: li.querySelector('.why').textContent,
    bar: li.querySelector('.pbar').classList.contains('ind'),
  }));
  assert.deepEqual(card, { phase: 'working', badge: 'Waiting…', why: 'Another install of this tool is under way. This one goes on when it ends.', bar: true });
  assert.equal(await h.text(page, '#say'), 'Tool 2: Waiting for another install');
  assert.equal(await page.$eval('#dock-text b', (b) => b.parentNode.textContent.split(',')[0]), 'Installing 1 of 2: Tool 2');
  await h.emit(page, 'install-phase', { id: 'tool1', phase: 'downloading 1 2' });
  assert.equal(await page.$eval('li[data-id="tool1"] .badge', (b) => b.textContent), 'Downloading…');
  await page.close();
});
