// The page shell, the theme, the tool cards and the selection rules.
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

const MIXED = [
  h.tool('ambrel', 'update_available', { has_info: true }),
  h.tool('tessary', 'not_installed'),
  h.tool('lumbra', 'up_to_date'),
  h.tool('dovrik', 'newer_installed'),
  h.tool('nessel', 'unavailable'),
  h.tool('orvik', 'whatever', { error: null, size: null, latest: null }),
];

async function cards(page) {
  return page.$$eval('#list li.card', (lis) =>
    lis.map((li) => ({
      id: li.dataset.id,
      state: li.dataset.state,
      badge: li.querySelector('.status .badge')?.textContent,
      badgeClass: li.querySelector('.status .badge')?.className,
      icon: li.querySelector('.status .badge svg path')?.getAttribute('d') ?? null,
      line: li.querySelector('.status > .vers')?.textContent ?? null,
      meta: li.querySelector('.meta')?.textContent ?? null,
      note: li.querySelector('.note.bad')?.textContent ?? null,
      ticked: li.querySelector('input.pick').checked,
      disabled: li.querySelector('input.pick').getAttribute('aria-disabled') === 'true',
      more: Boolean(li.querySelector('button.more')),
    })),
  );
}

test('document structure, ids and accessibility attributes as the window loads', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.HOLD] } });
  const head = await page.evaluate(() => [...document.head.children].map((n) => n.outerHTML.replace(/\s+/g, ' ')));
  assert.deepEqual(head, [
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<title>Tolvane</title>',
    '<script src="theme.js"></script>',
    '<link rel="stylesheet" href="kit.css">',
    '<link rel="stylesheet" href="app.css">',
  ]);
  const body = await page.evaluate(() => [...document.body.children].map((n) => `${n.tagName.toLowerCase()}#${n.id}`));
  assert.deepEqual(body, ['div#shell', 'div#scrim', 'aside#drawer', 'aside#info', 'div#say', 'script#']);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.$eval('body > script', (s) => s.getAttribute('src')), 'app.js');

  const attrs = (sel, names) => page.$eval(sel, (n, names) => Object.fromEntries(names.map((a) => [a, n.getAttribute(a)])), names);
  // No aria-haspopup: WebKit makes any button that has it a pop-up button (a combo box to AT-SPI).
  assert.deepEqual(await attrs('#open-settings', ['aria-label', 'aria-haspopup', 'aria-controls', 'aria-expanded']), {
    'aria-label': 'Settings', 'aria-haspopup': null, 'aria-controls': 'drawer', 'aria-expanded': 'false',
  });
  assert.deepEqual(await attrs('#drawer', ['role', 'aria-modal', 'aria-labelledby']), { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'drawer-title' });
  assert.deepEqual(await attrs('#info', ['role', 'aria-modal', 'aria-labelledby']), { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'info-title' });
  assert.deepEqual(await attrs('#msg', ['role', 'aria-live']), { role: 'status', 'aria-live': 'polite' });
  assert.deepEqual(await attrs('#say', ['role', 'aria-live']), { role: 'status', 'aria-live': 'polite' });
  assert.deepEqual(await attrs('.strip', ['aria-label']), { 'aria-label': 'Updates' });
  assert.deepEqual(await attrs('#tools', ['aria-label']), { 'aria-label': 'Tools' });
  assert.deepEqual(await attrs('.mark', ['src', 'alt', 'width', 'height']), { src: 'mark.svg', alt: '', width: '46', height: '46' });
  assert.equal(await page.$eval('#open-settings svg path', (p) => p.getAttribute('d')), 'M4 7h10M18 7h2M4 17h2M10 17h10');
  assert.equal(await page.$eval('#close-info svg path', (p) => p.getAttribute('d')), 'M6 6l12 12M18 6L6 18');
  assert.equal(await page.$$eval('svg', (all) => all.filter((s) => s.getAttribute('aria-hidden') !== 'true').length), 0);

  // Before the first answer: placeholders, the loading summary and a disabled main button.
  assert.equal(await h.text(page, 'h1'), 'Tolvane');
  assert.equal(await h.text(page, '.tag'), 'Tick the tools you want, then install them in one go.');
  assert.equal(await page.$$eval('#list li.skeleton[aria-hidden="true"]', (l) => l.length), 2);
  assert.equal(await h.text(page, '#summary'), 'Loading the tool list…');
  assert.equal(await h.text(page, '#checked'), '');
  assert.equal(await h.text(page, '#dock-text'), 'Working… you can leave this window open.');
  assert.equal(await h.text(page, '#go'), 'Install selected');
  assert.equal(await page.isDisabled('#go'), true);
  assert.equal(await page.isHidden('#update-all'), true);
  assert.equal(await page.isHidden('#select-all'), true);
  assert.equal(await page.isHidden('#drawer'), true);
  assert.equal(await page.isHidden('#scrim'), true);
  await h.assertClean(assert, page);
  await page.close();
});

test('theme follows the system until the stored choice pins it', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.HOLD] } }, { colorScheme: 'light' });
  const theme = () => page.getAttribute('html', 'data-theme');
  // The media query's change event arrives a moment after the emulation switches.
  const settles = async (want, why) => {
    await page.waitForFunction((w) => document.documentElement.dataset.theme === w, want, { timeout: 2000 }).catch(() => {});
    assert.equal(await theme(), want, why);
  };
  const windowColour = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--window').trim());
  assert.equal(await theme(), 'light');
  assert.equal(await windowColour(), '#f3f4f9');
  await page.emulateMedia({ colorScheme: 'dark' });
  await settles('dark', 'the system switch applies at once');
  assert.equal(await windowColour(), '#0f1220');

  await page.evaluate(() => applyTheme('dark'));
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForTimeout(300);
  assert.equal(await theme(), 'dark', 'a pinned look ignores the system');
  await page.evaluate(() => applyTheme('light'));
  assert.equal(await theme(), 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(300);
  assert.equal(await theme(), 'light');
  await page.evaluate(() => applyTheme('anything'));
  assert.equal(await theme(), 'dark', 'any other value follows the system again at once');
  await page.emulateMedia({ colorScheme: 'light' });
  await settles('light', 'and keeps following it');

  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  assert.equal(await windowColour(), '#0f1220', 'no data-theme is the dark look');
  await page.close();
});

test('mb, esc and clock', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.HOLD] } });
  const rows = [
    [undefined, ''], [null, ''], [0, ''], [1, '1 KB'], [511, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'],
    [1048576, '1.0 MB'], [5 * 1048576, '5.0 MB'], [10485759, '10.0 MB'], [10485760, '10 MB'], [123456789, '118 MB'],
    // From 1,000 MB (rounded) on, in GB: one decimal below 10 GB, whole ones from there.
    [999.4 * 1048576, '999 MB'], [999.5 * 1048576, '1.0 GB'], [1000 * 1048576, '1.0 GB'], [1536 * 1048576, '1.5 GB'],
    [10 * 1073741824 - 1, '10.0 GB'], [10 * 1073741824, '10 GB'], [123 * 1073741824, '123 GB'],
  ];
  for (const [n, want] of rows) assert.equal(await page.evaluate((n) => mb(n), n), want, `mb(${n})`);
  assert.equal(await page.evaluate(() => esc('a & <b>"x"</b> it\'s')), 'a &amp; &lt;b&gt;&quot;x&quot;&lt;/b&gt; it\'s');
  assert.equal(await page.evaluate(() => esc(42)), '42');
  assert.equal(await page.evaluate(() => esc(null) + esc(undefined)), '', 'a missing value reads as nothing');
  assert.match(await page.evaluate(() => clock(new Date(2026, 0, 2, 15, 7))), /^3:07\sPM$/);
  assert.match(await page.evaluate(() => clock(new Date(2026, 0, 2, 9, 5))), /^9:05\sAM$/);
  await page.close();
});

test('every status draws its badge, line, size and box', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(MIXED))] } });
  await page.waitForSelector('li.card');
  const check = 'M3 8.5l3.2 3.2L13 4.8';
  const want = [
    { id: 'ambrel', state: 'update_available', badge: 'Update available', badgeClass: 'badge upd', icon: 'M8 13V3M4 7l4-4 4 4', line: '1.4.0 to 2.0.0', meta: '5.0 MB download', note: null, ticked: true, disabled: false, more: true },
    { id: 'tessary', state: 'not_installed', badge: 'Not installed', badgeClass: 'badge', icon: null, line: 'Version 2.0.0', meta: '5.0 MB download', note: null, ticked: true, disabled: false, more: false },
    { id: 'lumbra', state: 'up_to_date', badge: 'Installed', badgeClass: 'badge ok', icon: check, line: 'Version 2.0.0', meta: null, note: null, ticked: false, disabled: true, more: false },
    { id: 'dovrik', state: 'newer_installed', badge: 'Installed', badgeClass: 'badge', icon: check, line: 'Version 2.1.0 is newer', meta: null, note: null, ticked: false, disabled: true, more: false },
    { id: 'nessel', state: 'unavailable', badge: 'Unavailable', badgeClass: 'badge bad', icon: null, line: null, meta: null, note: 'The release manifest of this tool could not be verified. Refused.', ticked: false, disabled: true, more: false },
    { id: 'orvik', state: 'unavailable', badge: 'Unavailable', badgeClass: 'badge bad', icon: null, line: null, meta: null, note: 'This tool cannot be reached right now.', ticked: false, disabled: true, more: false },
  ];
  assert.deepEqual(await cards(page), want);
  assert.equal(await h.text(page, '#summary'), '1 update available');
  assert.equal(await h.text(page, '#update-all'), 'Update all');
  assert.match(await h.text(page, '#checked'), /^Last checked \d{1,2}:\d\d\s[AP]M$/);
  assert.equal(await page.getAttribute('li[data-id="ambrel"] button.more', 'aria-label'), 'More about Ambrel');
  assert.equal(await page.getAttribute('li[data-id="ambrel"] button.more', 'aria-controls'), 'info');
  assert.equal(await page.getAttribute('li[data-id="ambrel"] input.pick', 'aria-label'), 'Select Ambrel');
  // A not-installed tool whose latest version is unknown has no line under its badge.
  await page.evaluate(() => {
    st.apps[1].latest = null;
    render();
  });
  assert.equal((await cards(page))[1].line, null);
  await h.assertClean(assert, page);
  await page.close();
});

test('tiles scale each icon by its covered pixels; tools without one show a letter', async () => {
  const apps = [h.tool('orvik', 'not_installed'), h.tool('dovrik', 'not_installed'), h.tool('ambrel', 'not_installed'),
    h.tool('quill', 'not_installed', { name: '  émile ' }), h.tool('blank', 'not_installed', { name: '' })];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))] } });
  await page.waitForSelector('li.card');
  const tiles = await page.$$eval('#list li.card', (lis) => lis.map((li) => {
    const img = li.querySelector('.tile-art img');
    return img
      ? { fit: img.style.getPropertyValue('--fit'), src: img.getAttribute('src'), alt: img.getAttribute('alt'), drag: img.getAttribute('draggable'), w: Math.round(img.getBoundingClientRect().width * 10) / 10, box: li.querySelector('.tile-art').getBoundingClientRect().width }
      : { letter: li.querySelector('.letter').textContent, hidden: li.querySelector('.letter').getAttribute('aria-hidden') };
  }));
  assert.deepEqual(tiles, [
    { fit: '56.6px', src: 'icons/orvik.png', alt: '', drag: 'false', w: 56.6, box: 46 },
    { fit: '49.1px', src: 'icons/dovrik.png', alt: '', drag: 'false', w: 49.1, box: 46 },
    { fit: '51.6px', src: 'icons/ambrel.png', alt: '', drag: 'false', w: 51.6, box: 46 },
    { letter: 'É', hidden: 'true' },
    { letter: '?', hidden: 'true' },
  ]);
  // The icons load from the page's own files.
  const loaded = await page.$$eval('.tile-art img', (imgs) => imgs.every((i) => i.complete && i.naturalWidth === 128));
  assert.equal(loaded, true);
  await page.close();
});

test('a tool name holding markup is shown as text', async () => {
  const apps = [h.tool('ambrel', 'not_installed', { name: '<b>Bold</b> & "Co"', summary: '<img src=x onerror=alert(1)>', has_info: true })];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))] } });
  await page.waitForSelector('li.card');
  assert.equal(await h.text(page, 'li.card .name'), '<b>Bold</b> & "Co"');
  assert.equal(await page.$$eval('li.card .name b, li.card img:not(.tile-art img)', (l) => l.length), 0);
  assert.equal(await h.text(page, 'li.card .sum'), '<img src=x onerror=alert(1)>');
  assert.equal(await page.getAttribute('li.card input.pick', 'aria-label'), 'Select <b>Bold</b> & "Co"');
  assert.equal(await page.getAttribute('li.card button.more', 'aria-label'), 'More about <b>Bold</b> & "Co"');
  await h.assertClean(assert, page);
  await page.close();
});

test('selection: ticked by default once, an untick stays, ticked again after a later update', async () => {
  const v1 = h.state([h.tool('ambrel', 'not_installed'), h.tool('tessary', 'update_available'), h.tool('lumbra', 'up_to_date')]);
  const v2 = h.state([h.tool('ambrel', 'up_to_date'), h.tool('tessary', 'update_available'), h.tool('lumbra', 'up_to_date')]);
  const v3 = h.state([h.tool('ambrel', 'update_available'), h.tool('tessary', 'update_available'), h.tool('lumbra', 'up_to_date')]);
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(v1), h.ok(v1), h.ok(v2), h.ok(v3)] } });
  await page.waitForSelector('li.card');
  const ticked = async () => (await cards(page)).filter((c) => c.ticked).map((c) => c.id);
  assert.deepEqual(await ticked(), ['ambrel', 'tessary']);
  assert.equal(await h.text(page, '#dock-text'), '2 selected, 10 MB to download');
  assert.equal(await h.text(page, '#select-all'), 'Clear selection');

  await page.click('li[data-id="tessary"] .card-in');
  assert.deepEqual(await ticked(), ['ambrel']);
  assert.equal(await h.text(page, '#dock-text'), '1 selected, 5.0 MB to download');
  assert.equal(await h.text(page, '#select-all'), 'Select all');

  await page.click('#check');
  await page.waitForFunction(() => window.__fake.count('get_state') === 2 && !busy);
  assert.deepEqual(await ticked(), ['ambrel'], 'the untick stays after a new read');

  await page.click('#check');
  await page.waitForFunction(() => window.__fake.count('get_state') === 3 && !busy);
  assert.deepEqual(await ticked(), [], 'an installed tool is no longer ticked');
  assert.equal(await page.isHidden('#select-all'), true, 'hidden with one tickable tool');

  await page.click('#check');
  await page.waitForFunction(() => window.__fake.count('get_state') === 4 && !busy);
  assert.deepEqual(await ticked(), ['ambrel'], 'a later update ticks it again; the old untick stays');

  await page.click('#select-all');
  assert.deepEqual(await ticked(), ['ambrel', 'tessary']);
  assert.equal(await h.text(page, '#select-all'), 'Clear selection');
  await page.click('#select-all');
  assert.deepEqual(await ticked(), []);
  assert.equal(await h.text(page, '#dock-text'), 'Nothing selected');
  assert.equal(await page.isDisabled('#go'), true);
  await page.close();
});

test('singular and plural texts of the strip', async () => {
  const cases = [
    { apps: [h.tool('ambrel', 'update_available')], summary: '1 update available', all: 'Update all' },
    { apps: ['ambrel', 'tessary', 'lumbra'].map((id) => h.tool(id, 'update_available')), summary: '3 updates available', all: 'Update all (3)' },
    { apps: [h.tool('ambrel', 'newer_installed'), h.tool('tessary', 'not_installed')], summary: 'Everything you have installed is up to date', all: null },
    { apps: [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'unavailable')], summary: 'Nothing installed yet. Tick the tools you want.', all: null },
  ];
  for (const c of cases) {
    const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(c.apps))] } });
    await page.waitForSelector('li.card');
    assert.equal(await h.text(page, '#summary'), c.summary);
    if (c.all === null) assert.equal(await page.isHidden('#update-all'), true);
    else assert.equal(await h.text(page, '#update-all'), c.all);
    await page.close();
  }
});

test('dock counts the chosen tools; a selection without sizes names no size', async () => {
  const apps = [h.tool('ambrel', 'not_installed', { size: null }), h.tool('tessary', 'not_installed', { size: 0 })];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))] } });
  await page.waitForSelector('li.card');
  assert.equal(await page.$eval('#dock-text', (d) => d.innerHTML), '<b>2 selected</b>');
  assert.equal(await page.isEnabled('#go'), true);
  assert.equal(await page.$$eval('.meta', (m) => m.length), 0);
  await page.close();
});

test('empty list and the tool-list error box', async () => {
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state([])), h.ok(h.state([], { catalogue_error: 'The tool list could not be verified. <Refused.>' }))] } });
  await page.waitForSelector('li.empty');
  assert.equal(await page.$eval('li.empty', (l) => l.innerHTML), '<b>No tools are listed yet</b>Press Check for updates later.');
  assert.equal(await h.text(page, '#summary'), 'Nothing installed yet. Tick the tools you want.');
  await page.click('#check');
  await page.waitForFunction(() => document.querySelector('#summary').textContent === 'Could not check for updates');
  assert.equal(await page.$eval('li.empty', (l) => l.innerHTML),
    '<b>The tool list could not be loaded</b>The tool list could not be verified. &lt;Refused.&gt;<br>Nothing was installed or changed. Press Check for updates to try again.');
  assert.match(await h.text(page, '#checked'), /^Last check failed\. Last good check \d{1,2}:\d\d\s[AP]M$/);
  await page.close();
});

test('a failing first read and a failing later read', async () => {
  const first = await h.openPage(suite, { answers: { get_state: [h.fail('The window shell stopped.')] } });
  await first.waitForSelector('li.empty');
  assert.equal(await h.text(first, '#msg'), 'Could not start: The window shell stopped.');
  assert.equal(await first.$eval('li.empty', (l) => l.innerHTML),
    '<b>The tool list could not be loaded</b>The window shell stopped.<br>Nothing was installed or changed. Press Check for updates to try again.');
  assert.equal(await h.text(first, '#checked'), 'Last check failed');
  assert.equal(await h.text(first, '#summary'), 'Could not check for updates');
  assert.equal(await first.isEnabled('#check'), true, 'every control works again');
  // The placeholder record sets the settings controls to their defaults.
  assert.equal(await first.isChecked('input[name="theme"][value="system"]'), true);
  assert.equal(await first.isChecked('input[name="chan"][value="stable"]'), true);
  await h.assertClean(assert, first);
  await first.close();

  const apps = [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'up_to_date')];
  const later = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps)), h.fail('Bridge gone.')] } });
  await later.waitForSelector('li.card');
  const good = await h.text(later, '#checked');
  await later.click('#check');
  await later.waitForFunction(() => document.querySelector('#msg').textContent.startsWith('Could not start'));
  assert.equal(await h.text(later, '#msg'), 'Could not start: Bridge gone.');
  assert.equal(await later.$$eval('li.card', (l) => l.length), 2, 'the last good list stays');
  assert.equal(await h.text(later, '#checked'), `Could not check just now: Bridge gone. Showing the list from ${good.replace('Last checked ', '')}.`);
  await later.close();
});

test('a page without any bridge says so and keeps working', async () => {
  const page = await suite.context.newPage();
  await page.goto(suite.origin + '/index.html');
  await page.waitForSelector('li.empty');
  assert.equal(await h.text(page, '#msg'), 'Could not start: The window bridge is not available.');
  await page.close();
});

test('keyboard focus stays on a ticked box through a full redraw', async () => {
  const apps = [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'not_installed'), h.tool('lumbra', 'not_installed')];
  const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))] } });
  await page.waitForSelector('li.card');
  await page.focus('li[data-id="tessary"] input.pick');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('li[data-id="tessary"] input.pick'), false);
  await page.evaluate(() => render());
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'tessary');
  assert.equal(await page.evaluate(() => document.activeElement.matches('input.pick')), true);
  // The focused card is outlined.
  const outline = await page.$eval('li[data-id="tessary"] .card-in', (c) => getComputedStyle(c).outlineStyle);
  assert.equal(outline, 'solid');
  await page.close();
});
