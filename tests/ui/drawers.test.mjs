// The settings drawer, the details drawer, links and the two check buttons.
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

const APPS = [
  h.tool('ambrel', 'update_available', { has_info: true }),
  h.tool('tessary', 'not_installed', { has_info: true }),
  h.tool('lumbra', 'up_to_date'),
];
const DETAILS = {
  version: '2.0.0',
  released: '2026-11-30',
  notes: ['Faster start.', 'Fixes a <crash> & more.'],
  needs: 'macOS 11 or later',
  platforms: ['macos x86_64', 'macos arm64'],
  site: 'https://ambrel.app/',
  support: 'https://ambrel.app/support/',
};

const drawerState = (page, id) => page.evaluate((id) => ({
  hidden: document.getElementById(id).hidden,
  open: document.getElementById(id).classList.contains('open'),
  scrimHidden: document.getElementById('scrim').hidden,
  inert: document.getElementById('shell').inert,
  expanded: document.getElementById('open-settings').getAttribute('aria-expanded'),
  focus: document.activeElement.id || document.activeElement.className,
}), id);

test('settings drawer: keyboard open, Escape, focus return, inert shell, scrim', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))] } });
  await page.waitForSelector('li.card');
  await page.focus('#open-settings');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
  assert.deepEqual(await drawerState(page, 'drawer'), { hidden: false, open: true, scrimHidden: false, inert: true, expanded: 'true', focus: 'close-settings' });
  // The inert shell takes no clicks.
  await page.click('#check', { force: true }).catch(() => {});
  assert.equal(await page.evaluate(() => window.__fake.count('get_state')), 1);

  await page.keyboard.press('Escape');
  const closing = await drawerState(page, 'drawer');
  assert.deepEqual(closing, { hidden: false, open: false, scrimHidden: false, inert: false, expanded: 'false', focus: 'open-settings' });
  await page.waitForFunction(() => document.getElementById('drawer').hidden && document.getElementById('scrim').hidden, null, { timeout: 1000 });

  await page.click('#open-settings');
  await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
  await page.mouse.click(40, 300); // on the scrim, left of the drawer
  assert.equal((await drawerState(page, 'drawer')).open, false);
  await page.waitForFunction(() => document.getElementById('drawer').hidden);

  // Closed and opened again within the fade: the scheduled hide must not apply.
  await page.click('#open-settings');
  await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
  await page.evaluate(() => new Promise((resolve) => {
    document.getElementById('close-settings').click();
    setTimeout(() => {
      document.getElementById('open-settings').click();
      resolve();
    }, 80);
  }));
  await page.waitForTimeout(400);
  assert.deepEqual(await drawerState(page, 'drawer'), { hidden: false, open: true, scrimHidden: false, inert: true, expanded: 'true', focus: 'close-settings' });
  await h.assertClean(assert, page);
  await page.close();
});

test('settings drawer under reduced motion hides at once and does not slide', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))] } }, { reducedMotion: 'reduce' });
  await page.waitForSelector('li.card');
  await page.click('#open-settings');
  await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
  assert.equal(await page.$eval('#drawer', (d) => getComputedStyle(d).transform), 'none');
  await page.click('#close-settings');
  assert.equal(await page.$eval('#drawer', (d) => getComputedStyle(d).transform), 'none', 'no sideways offset while closing');
  const st = await drawerState(page, 'drawer');
  assert.deepEqual([st.hidden, st.scrimHidden], [true, true]);

  // Opened by a click that left focus on the body (as some web views do): focus goes to the settings button.
  await page.evaluate(() => {
    document.activeElement.blur();
    document.getElementById('open-settings').dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'close-settings');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'open-settings');
  await page.close();
});

test('settings controls show the stored record', async () => {
  const rec = h.state(APPS, {
    settings: { keep_apps_updated: true, channel: 'early', install_location: 'user', start_at_login: false, theme: 'light' },
    install_root: '/Users/ada/Applications',
  });
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(rec)], install: [h.ok([])] } });
  await page.waitForFunction(() => window.__fake.count('get_state') >= 1 && !busy);
  const got = await page.evaluate(() => ({
    auto: el('auto').checked,
    login: el('login').checked,
    theme: document.querySelector('input[name="theme"]:checked').value,
    chan: document.querySelector('input[name="chan"]:checked').value,
    loc: document.querySelector('input[name="loc"]:checked').value,
    note: el('locNote').textContent,
    about: el('about').textContent,
    look: document.documentElement.dataset.theme,
    roles: [el('auto').getAttribute('role'), el('login').getAttribute('role')],
  }));
  assert.deepEqual(got, {
    auto: true, login: false, theme: 'light', chan: 'early', loc: 'user',
    note: 'Now: /Users/ada/Applications',
    about: 'Tolvane 0.3.1. The tool list is fetched each time this app opens. Every download is checked against a signed list and a checksum before it is installed, and nothing is installed until you press a button.',
    look: 'light',
    roles: ['switch', 'switch'],
  });
  await page.close();
});

test('saving: the look switches at once, the record is sent, and what was stored is read back', async () => {
  const stored = h.state(APPS);
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(stored)], set_settings: [h.HOLD] },
  }, { colorScheme: 'light' });
  await page.waitForSelector('li.card');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.click('#open-settings');
  await page.click('label.radio:has(input[value="dark"])');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'before the backend answers');
  assert.deepEqual(await h.calls(page, 'set_settings'), [{ settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'dark' } }]);
  // The backend stored nothing: the read-back finds the old theme.
  await h.release(page, 'set_settings', h.ok(null));
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  // Said inside the drawer, where the person is looking, not under its backdrop.
  assert.equal(await h.text(page, '#drawer-msg'), 'That setting could not be saved. It is shown as it is stored.');
  assert.equal(await page.isChecked('input[name="theme"][value="system"]'), true);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.close();
});

test('saving: a failing login item shows the backend sentence, other settings are kept', async () => {
  const before = h.state(APPS);
  const afterRec = h.state(APPS, { settings: { channel: 'stable', start_at_login: false, keep_apps_updated: true } });
  const page = await h.openPage(suite, {
    answers: {
      get_state: [h.ok(before), h.ok(afterRec)],
      set_settings: [h.fail('The login item could not be written. Start at login is unchanged.')],
    },
  });
  await page.waitForSelector('li.card');
  await page.click('#open-settings');
  // Turn on the first switch (stored), then the login switch (fails).
  await page.evaluate(() => {
    window.__fake.set('set_settings', [{ value: null }]);
  });
  await page.click('label.opt:has(#auto)');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.equal(await h.text(page, '#msg'), '');
  await page.evaluate(() => window.__fake.set('set_settings', [{ error: 'The login item could not be written. Start at login is unchanged.' }]));
  await page.click('label.opt:has(#login)');
  await page.waitForFunction(() => window.__fake.count('get_state') === 3 && !busy);
  assert.equal(await h.text(page, '#drawer-msg'), 'The login item could not be written. Start at login is unchanged.');
  assert.equal(await h.text(page, '#msg'), '');
  assert.equal(await page.isChecked('#login'), false, 'the switch shows what was stored');
  assert.equal(await page.isChecked('#auto'), true);
  const sent = await h.calls(page, 'set_settings');
  assert.deepEqual(sent.at(-1), { settings: { keep_apps_updated: true, channel: 'stable', install_location: 'system', start_at_login: true, theme: 'system' } });
  await page.close();
});

test('a control changed before the first record sends nothing', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.HOLD], set_settings: [h.ok(null)] } });
  await page.evaluate(() => {
    el('auto').checked = true;
    el('auto').dispatchEvent(new Event('change'));
  });
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__fake.count('set_settings')), 0);
  await h.release(page, 'get_state', h.ok(h.state(APPS)));
  await page.waitForSelector('li.card');
  assert.equal(await page.isChecked('#auto'), false, 'the controls take the stored values');
  await page.close();
});

test('details drawer: loading, escaped details, links, focus return; scrim closes it alone', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))], app_info: [h.HOLD], open_link: [h.ok(null)] } });
  await page.waitForSelector('li.card');
  assert.equal(await page.$$eval('li[data-id="lumbra"] button.more', (b) => b.length), 0, 'no details, no button');
  await page.click('li[data-id="ambrel"] button.more');
  assert.equal(await h.text(page, '#info-title'), 'Ambrel');
  assert.equal(await page.$eval('#info-body', (b) => b.innerHTML), '<p>Loading…</p>');
  assert.deepEqual(await h.calls(page, 'app_info'), [{ id: 'ambrel' }]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'close-info');
  assert.equal(await page.isChecked('li[data-id="ambrel"] input.pick'), true, 'the button never toggles the box');

  await h.release(page, 'app_info', h.ok(DETAILS));
  await page.waitForSelector('#info-body .info-ver');
  assert.equal(await page.$eval('#info-body', (b) => b.innerHTML),
    '<p class="info-ver">Version 2.0.0 · 2026-11-30</p><h3>What is in this release</h3><ul class="notes"><li>Faster start.</li><li>Fixes a &lt;crash&gt; &amp; more.</li></ul>' +
    '<dl class="facts"><div class="fact"><dt>Needs</dt><dd>macOS 11 or later</dd></div><div class="fact"><dt>Built for</dt><dd>macos x86_64, macos arm64</dd></div>' +
    '<div class="fact"><dt>Website</dt><dd><a href="https://ambrel.app/" data-ext="" rel="noopener noreferrer">ambrel.app/</a></dd></div>' +
    '<div class="fact"><dt>Support</dt><dd><a href="https://ambrel.app/support/" data-ext="" rel="noopener noreferrer">ambrel.app/support/</a></dd></div></dl>');

  const url = page.url();
  await page.click('#info-body a[href="https://ambrel.app/support/"]');
  await page.waitForFunction(() => window.__fake.count('open_link') === 1);
  assert.deepEqual(await h.calls(page, 'open_link'), [{ url: 'https://ambrel.app/support/' }]);
  assert.equal(page.url(), url, 'the web view stays on the page');

  await page.mouse.click(40, 300);
  await page.waitForFunction(() => document.getElementById('info').hidden && document.getElementById('scrim').hidden);
  assert.equal(await page.evaluate(() => document.getElementById('drawer').hidden), true);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'More about Ambrel');
  assert.equal(await page.evaluate(() => document.getElementById('shell').inert), false);
  await h.assertClean(assert, page);
  await page.close();
});

test('details drawer: a late answer of an earlier opening is dropped; errors read as sentences', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))], app_info: [h.HOLD] } });
  await page.waitForSelector('li.card');
  await page.click('li[data-id="ambrel"] button.more');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('info').hidden);
  await page.click('li[data-id="tessary"] button.more');
  assert.equal(await h.text(page, '#info-title'), 'Tessary');
  // Answers arrive in reverse: the second opening's first, then the first's.
  await page.evaluate(() => {
    const [first, second] = window.__fake.held.splice(0, 2);
    second.resolve({ version: '1.1.0', released: 'today', notes: [], needs: 'nothing', platforms: [], site: null, support: null });
    setTimeout(() => first.resolve({ version: '9.9.9', released: 'old', notes: ['stale'], needs: 'x', platforms: [], site: null, support: null }), 20);
  });
  await page.waitForTimeout(150);
  assert.equal(await h.text(page, '#info-body .info-ver'), 'Version 1.1.0 · today');
  assert.equal(await page.$$eval('#info-body .fact', (f) => f.length), 2, 'no site or support rows without addresses');

  await page.click('#close-info');
  await page.waitForFunction(() => document.getElementById('info').hidden);
  await page.evaluate(() => window.__fake.set('app_info', [{ error: 'The details of this tool could not be verified. Refused.' }]));
  await page.click('li[data-id="ambrel"] button.more');
  await page.waitForSelector('#info-body .note.bad');
  assert.equal(await page.$eval('#info-body', (b) => b.innerHTML), '<p class="note bad">The details of this tool could not be verified. Refused.</p><p>Nothing was changed.</p>');
  assert.equal(await page.evaluate(() => document.getElementById('info').hidden), false, 'the drawer stays open');
  await page.close();
});

test('guide links open through the backend; a refusal shows in the drawer\'s message line', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))], open_link: [h.fail('Only the publisher\'s sites open from here.')] } });
  await page.waitForSelector('li.card');
  const links = await page.$$eval('#drawer ul.links a', (as) => as.map((a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('data-ext')]));
  assert.deepEqual(links, [
    ['Tolvane website', 'https://tolvane.app/', true],
    ['Privacy, in plain words', 'https://tolvane.app/privacy/', true],
    ['Ambrel', 'https://ambrel.app/', true],
    ['support', 'https://ambrel.app/support/', true],
    ['Tessary', 'https://tessary.tolvane.app/', true],
    ['support', 'https://tessary.tolvane.app/support/', true],
    ['Dovrik', 'https://dovrik.app/', true],
    ['Nessel', 'https://nessel.app/', true],
  ]);
  await page.click('#open-settings');
  await page.click('#drawer a[href="https://tolvane.app/privacy/"]');
  await page.waitForFunction(() => document.getElementById('drawer-msg').textContent !== '');
  assert.deepEqual(await h.calls(page, 'open_link'), [{ url: 'https://tolvane.app/privacy/' }]);
  assert.equal(await h.text(page, '#drawer-msg'), 'Only the publisher\'s sites open from here.');
  assert.equal(await h.text(page, '#msg'), '');
  // Outside the drawers a refusal goes into the page's message line.
  await page.keyboard.press('Escape');
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'https://example.invalid/';
    a.setAttribute('data-ext', '');
    document.getElementById('msg').append(a);
    a.click();
  });
  await page.waitForFunction(() => document.getElementById('msg').textContent === 'Only the publisher\'s sites open from here.');
  assert.equal(new URL(page.url()).pathname, '/index.html');
  await page.close();
});

// Fake timers make the 800 ms minimum and the 8000 ms rest exact.
test('check buttons: Checking… for at least 800 ms, counted results, rest after 8000 ms', async () => {
  const two = h.state([h.tool('ambrel', 'not_installed'), h.tool('tessary', 'update_available'), h.tool('lumbra', 'up_to_date')]);
  const one = h.state([h.tool('ambrel', 'not_installed'), h.tool('lumbra', 'up_to_date')]);
  const none = h.state([h.tool('lumbra', 'up_to_date')]);
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(two), { value: two, delay: 100 }, { value: one, delay: 100 }, { value: none, delay: 100 }, { error: 'offline', delay: 100 }] },
  }, { clock: new Date('2026-12-12T15:07:00Z') });
  await page.waitForSelector('li.card');
  // From here on time moves only when the test says so.
  await page.clock.pauseAt(new Date('2026-12-12T15:07:10Z'));

  await page.click('#check');
  assert.equal(await h.text(page, '#check'), 'Checking…');
  assert.equal(await page.isDisabled('#check'), true);
  assert.equal(await h.text(page, '#msg'), 'Checking…');
  await page.clock.runFor(150); // the answer is in after 100 ms
  assert.equal(await h.text(page, '#check'), 'Checking…', 'still shown after the answer');
  assert.equal(await page.isDisabled('#check'), true);
  await page.clock.runFor(600); // 750 ms in all
  assert.equal(await h.text(page, '#check'), 'Checking…');
  await page.clock.runFor(100); // 850 ms
  assert.equal(await h.text(page, '#check'), 'Check for updates');
  assert.equal(await page.isEnabled('#check'), true);
  assert.match(await h.text(page, '#msg'), /^Checked at 3:07\sPM\. 2 tools are ready to install or update, ticked in the list\.$/);
  await page.clock.runFor(7900);
  assert.match(await h.text(page, '#msg'), /^Checked at/);
  await page.clock.runFor(200);
  assert.equal(await h.text(page, '#msg'), '', 'emptied 8000 ms later');

  // The drawer's button writes into the drawer's own line and leaves the drawer open.
  await page.click('#open-settings');
  await page.clock.runFor(50);
  await page.click('#check2');
  assert.equal(await h.text(page, '#check2'), 'Checking…');
  await page.clock.runFor(900);
  assert.match(await h.text(page, '#settings-check-msg'), /^Checked at \d{1,2}:\d\d\s[AP]M\. 1 tool is ready to install or update, ticked in the list\.$/);
  assert.equal(await page.isHidden('#drawer'), false);
  await page.clock.runFor(8100);
  assert.equal(await h.text(page, '#settings-check-msg'), 'Check now for new tools and updates. This panel stays open.');

  await page.click('#check2');
  await page.clock.runFor(900);
  assert.match(await h.text(page, '#settings-check-msg'), /^Checked at .*\. Everything you have installed is up to date\.$/);

  await page.clock.runFor(8100);
  await page.click('#check2');
  await page.clock.runFor(900);
  assert.equal(await h.text(page, '#settings-check-msg'), 'Could not reach the tool list. Nothing was changed.');
  await page.clock.runFor(9000);
  assert.equal(await h.text(page, '#settings-check-msg'), 'Could not reach the tool list. Nothing was changed.', 'a failure stays');
  assert.equal(await h.text(page, '#checked'), 'Could not check just now: offline. Showing the list from 3:07 PM.');
  await page.close();
});

test('a settings change during a run keeps the run\'s controls disabled and its dock', async () => {
  const apps = [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'not_installed')];
  const early = h.state(apps, { settings: { channel: 'early' } });
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps)), h.ok(early)], install: [h.HOLD], set_settings: [h.ok(null)] } });
  await page.waitForSelector('li.card');
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.count('install') === 1);
  await page.click('#open-settings');
  await page.click('label.radio:has(input[value="early"])');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && document.getElementById('msg').textContent === '');
  assert.equal(await page.isChecked('input[name="chan"][value="early"]'), true);
  await page.click('#close-settings');
  for (const sel of ['#go', '#check', '#check2']) assert.equal(await page.isDisabled(sel), true, sel);
  assert.equal((await page.$eval('#dock-text b', (b) => b.textContent)), 'Installing 1 of 2');
  assert.equal(await page.$eval('li[data-id="ambrel"]', (li) => li.dataset.phase), 'queued');
  await h.release(page, 'install', h.ok([]));
  await page.waitForFunction(() => !busy);
  assert.equal(await page.isEnabled('#check'), true);
  await page.close();
});

test('a check text still shown when an earlier check\'s 8000 ms are up goes then', async () => {
  const two = h.state([h.tool('ambrel', 'not_installed'), h.tool('tessary', 'update_available')]);
  const one = h.state([h.tool('ambrel', 'not_installed'), h.tool('tessary', 'up_to_date')]);
  const page = await h.openPage(suite, {
    answers: { get_state: [h.ok(two), { value: two, delay: 100 }, { value: one, delay: 100 }] },
  }, { clock: new Date('2026-12-12T15:07:00Z') });
  await page.waitForSelector('li.card');
  await page.clock.pauseAt(new Date('2026-12-12T15:07:10Z'));
  await page.click('#check');
  await page.clock.runFor(900);
  assert.match(await h.text(page, '#msg'), /^Checked at .*\. 2 tools are ready to install or update, ticked in the list\.$/);
  await page.clock.runFor(3000);
  await page.click('#check');
  await page.clock.runFor(900);
  assert.match(await h.text(page, '#msg'), /^Checked at .*\. 1 tool is ready to install or update, ticked in the list\.$/);
  await page.clock.runFor(4300); // past the first check's 8000 ms, before the second's
  assert.equal(await h.text(page, '#msg'), '');
  await page.close();
});

test('both drawer bodies keep the shared spacing; the help legend and drawer headings follow the common rules', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(APPS))], app_info: [h.ok(DETAILS)] } });
  await page.waitForSelector('li.card');
  await page.click('li[data-id="ambrel"] button.more');
  await page.waitForSelector('#info-body .info-ver');
  const look = await page.evaluate(() => {
    const cs = (s) => getComputedStyle(document.querySelector(s));
    return {
      infoGap: cs('#info-body').rowGap,
      settingsGap: cs('#drawer .drawer-body').rowGap,
      helpLegend: [cs('#help-h').marginBottom, cs('#help-h').fontSize, cs('#help-h').fontWeight],
      titles: [cs('#drawer-title').letterSpacing, cs('#info-title').letterSpacing, cs('#info-title').fontSize],
    };
  });
  assert.deepEqual(look, {
    infoGap: '16px',
    settingsGap: '16px',
    helpLegend: ['8px', '13px', '650'],
    titles: ['0.18px', '0.18px', '18px'],
  });
  await page.close();
});
