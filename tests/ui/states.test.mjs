// What the page shows stays true over time, works from the keyboard and is heard by a screen
// reader. Every case runs in both looks and leaves screenshots in test-artifacts/ui/.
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
const KB = 1024;
const idle = (page, reads) => page.waitForFunction((n) => window.__fake.count('get_state') === n && !busy, reads);
const checkDone = (page, reads) => page.waitForFunction((n) => window.__fake.count('get_state') === n && !busy && document.getElementById('check').textContent === 'Check for updates', reads);
const badge = (page, id) => h.text(page, `li[data-id="${id}"] .status .badge`);
const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label') || document.activeElement.tagName);

for (const look of LOOKS) {
  test(`${look}: a remembered success goes when the next read no longer agrees`, async () => {
    const dovrik = (status) => h.tool('dovrik', status, { size: 392 * KB });
    const page = await h.openPage(suite, {
      answers: {
        get_state: [
          h.ok(h.state([dovrik('not_installed')])),
          h.ok(h.state([dovrik('up_to_date')])), // after the install
          h.ok(h.state([dovrik('up_to_date')])), // a check: still there
          h.ok(h.state([dovrik('not_installed')])), // a check after it was removed by hand
        ],
        install: [h.ok([{ id: 'dovrik', ok: true, outcome: 'installed', message: 'Dovrik 2.0.0 was installed.' }])],
      },
    }, { colorScheme: look });
    await page.waitForSelector('li.card');
    await page.click('#go');
    await idle(page, 2);
    assert.equal(await badge(page, 'dovrik'), 'Installed just now');
    await page.click('#check');
    await checkDone(page, 3);
    assert.equal(await badge(page, 'dovrik'), 'Installed just now', 'a read that agrees keeps it');

    await page.click('#check');
    await checkDone(page, 4);
    assert.equal(await page.getAttribute('li[data-id="dovrik"]', 'data-state'), 'not_installed');
    assert.equal(await badge(page, 'dovrik'), 'Not installed');
    assert.equal(await h.text(page, '#summary'), 'Nothing installed yet. Tick the tools you want.');
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-removed-after-install`);

    // An update whose next read still offers an update does not say "Updated just now".
    const ambrel = (status) => h.tool('ambrel', status, { size: 392 * KB });
    await page.evaluate((list) => window.__fake.set('get_state', list), [
      h.ok(h.state([ambrel('update_available')])), h.ok(h.state([ambrel('update_available')])),
    ]);
    await page.evaluate((list) => window.__fake.set('install', list), [h.ok([{ id: 'ambrel', ok: true, outcome: 'updated', message: 'Ambrel was updated to 2.0.0.' }])]);
    await page.click('#check');
    await checkDone(page, 5);
    await page.click('#update-all');
    await idle(page, 6);
    assert.equal(await page.getAttribute('li[data-id="ambrel"]', 'data-state'), 'update_available');
    assert.equal(await badge(page, 'ambrel'), 'Update available');
    assert.equal(await h.text(page, '#summary'), '1 update available');
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-update-still-offered`);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: the stored look is on before the first state read answers`, async () => {
    const other = look === 'dark' ? 'light' : 'dark';
    const windowColour = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--window').trim());
    const colour = { dark: '#0f1220', light: '#f3f4f9' };
    // [stored theme handed over, the look the page must open with]
    const rows = [[look, look], ['system', other], [undefined, other], ['sepia', other]];
    for (const [stored, want] of rows) {
      const config = { answers: { get_state: [h.HOLD] } };
      if (stored !== undefined) config.theme = stored;
      const page = await h.openPage(suite, config, { colorScheme: other });
      await page.waitForSelector('li.skeleton');
      assert.equal(await page.getAttribute('html', 'data-theme'), want, `stored ${stored}`);
      assert.equal(await windowColour(page), colour[want], `stored ${stored}`);
      if (stored === look) {
        await h.shot(page, `${look}-stored-look-at-first-paint`);
        // A failed first read keeps the stored look instead of falling back to the computer's.
        await h.release(page, 'get_state', h.fail('The command bridge is not available.'));
        await page.waitForSelector('li.empty');
        assert.equal(await page.getAttribute('html', 'data-theme'), look);
      }
      await page.close();
    }
  });

  test(`${look}: the check message counts what is ticked`, async () => {
    const apps = [h.tool('ambrel', 'not_installed'), h.tool('tessary', 'update_available'), h.tool('lumbra', 'up_to_date')];
    const page = await h.openPage(suite, {
      answers: {
        get_state: [h.ok(h.state(apps))],
        install: [h.ok([
          { id: 'ambrel', ok: false, outcome: 'failed', message: 'The download was cut off. Nothing was changed.' },
          { id: 'tessary', ok: false, outcome: 'failed', message: 'The download was cut off. Nothing was changed.' },
        ])],
      },
    }, { colorScheme: look });
    await page.waitForSelector('li.card');
    const check = async (reads) => {
      await page.click('#check');
      await checkDone(page, reads);
      return (await h.text(page, '#msg')).replace(/^Checked at \d{1,2}:\d\d\s[AP]M\. /, '');
    };
    assert.equal(await check(2), '2 tools are ready to install or update, ticked in the list.');
    await page.click('#select-all'); // "Clear selection"
    assert.equal(await check(3), '2 tools are ready to install or update; none is ticked.');
    await page.click('li[data-id="tessary"] .card-in');
    assert.equal(await check(4), '2 tools are ready to install or update; 1 is ticked in the list.');
    await page.click('li[data-id="ambrel"] .card-in');
    await page.click('#go');
    await idle(page, 5);
    assert.equal(await check(6), '2 tools are ready to install or update; none is ticked.');
    await page.click('#open-settings');
    // Clicked mid-slide, the button is scrolled into view inside the moving drawer, and the
    // drawer's settings are then pictured scrolled.
    await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open') && document.getElementById('drawer').getAnimations().length === 0);
    await page.click('#check2');
    await page.waitForFunction(() => window.__fake.count('get_state') === 7 && document.getElementById('check2').textContent === 'Check for updates');
    assert.match(await h.text(page, '#settings-check-msg'), /; none is ticked\.$/);
    await h.shot(page, `${look}-check-counts-ticked-drawer`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('drawer').hidden);
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-check-counts-ticked`);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: many failures never squeeze the list below two cards`, async () => {
    for (const n of [15, 80]) {
      const apps = Array.from({ length: n }, (_, i) => h.tool(`tool${i}`, 'not_installed', { name: `Tool ${i + 1}` }));
      const page = await h.openPage(suite, {
        answers: {
          get_state: [h.ok(h.state(apps))],
          install: [h.ok(apps.map((a) => ({ id: a.id, ok: false, outcome: 'failed', message: 'The download was cut off before the end. Nothing was changed.' })))],
        },
      }, { colorScheme: look });
      await page.setViewportSize({ width: 760, height: 560 });
      await page.waitForSelector('li.card');
      await page.click('#go');
      await idle(page, 2);
      assert.equal(await page.$$eval('#msg .res.bad', (l) => l.length), n);
      const m = await page.evaluate(() => {
        const r = (id) => document.getElementById(id).getBoundingClientRect();
        const card = document.querySelector('#list li.card').getBoundingClientRect();
        const msg = document.getElementById('msg');
        return { list: r('list'), dock: document.querySelector('.dock').getBoundingClientRect(), msg: r('msg'), card: card.height, scrolls: msg.scrollHeight > msg.clientHeight, height: innerHeight };
      });
      assert.ok(m.list.height >= 2 * m.card + 8, `${n} failures: list ${m.list.height}px for cards of ${m.card}px`);
      assert.ok(m.dock.top >= m.list.bottom, `${n} failures: the dock (top ${m.dock.top}) lies over the list (bottom ${m.list.bottom})`);
      assert.ok(m.msg.top >= m.dock.bottom && m.msg.bottom <= m.height, `${n} failures: the message line is cut off`);
      assert.equal(m.scrolls, true, 'the reasons scroll inside the message line');
      await page.mouse.move(0, 0);
      await h.shot(page, `${look}-${n}-failures-760x560`);
      await h.assertClean(assert, page);
      await page.close();
    }
  });

  test(`${look}: keyboard focus stays visible and where the person left it`, async () => {
    const apps = [h.tool('ambrel', 'update_available', { has_info: true }), h.tool('tessary', 'not_installed'), h.tool('lumbra', 'up_to_date')];
    const updated = [h.tool('ambrel', 'up_to_date', { has_info: true }), h.tool('tessary', 'not_installed'), h.tool('lumbra', 'up_to_date')];
    const page = await h.openPage(suite, {
      answers: { get_state: [h.ok(h.state(apps)), { value: h.state(apps), delay: 100 }], install: [h.HOLD] },
    }, { colorScheme: look });
    await page.waitForSelector('li.card');

    // A focused card's ring lies inside the list's clip box, on every side.
    await page.focus('#select-all');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Select Ambrel');
    const ring = await page.evaluate(() => {
      const list = document.getElementById('list');
      const box = list.getBoundingClientRect();
      const card = document.activeElement.closest('li.card');
      // The ring is drawn by the card's label, which fills the card inside its border.
      const inner = card.querySelector('.card-in');
      const s = getComputedStyle(inner);
      const out = parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
      const c = inner.getBoundingClientRect();
      const edge = card.getBoundingClientRect();
      const clip = { left: box.left + list.clientLeft, top: box.top + list.clientTop, right: box.left + list.clientLeft + list.clientWidth, bottom: box.top + list.clientTop + list.clientHeight };
      return { style: s.outlineStyle, outside: edge.left - (c.left - out), ring: { left: c.left - out, top: c.top - out, right: c.right + out, bottom: c.bottom + out }, clip };
    });
    assert.equal(ring.style, 'solid');
    assert.equal(ring.outside, 4, 'a 2px ring 2px outside the card\'s border');
    for (const side of ['left', 'top']) assert.ok(ring.ring[side] >= ring.clip[side], `${side}: ring ${ring.ring[side]} outside clip ${ring.clip[side]}`);
    for (const side of ['right', 'bottom']) assert.ok(ring.ring[side] <= ring.clip[side], `${side}: ring ${ring.ring[side]} outside clip ${ring.clip[side]}`);
    await h.shot(page, `${look}-card-focus-ring`);

    // "Check for updates" from the keyboard: focus stays on it through the check.
    await page.focus('#check');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'check');
    assert.equal(await page.isDisabled('#check'), true);
    await page.keyboard.press('Enter'); // pressed again while checking: nothing starts
    await checkDone(page, 2);
    assert.equal(await focused(page), 'check');
    assert.equal(await page.evaluate(() => window.__fake.count('get_state')), 2);

    // "Install selected": focus stays on it during the run and after it.
    await page.focus('#go');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('install') === 1);
    assert.equal(await focused(page), 'go');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__fake.count('install')), 1, 'an unavailable button starts nothing');
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-focus-kept-during-install`);
    await h.setAnswers(page, 'get_state', [h.ok(h.state(apps))]);
    await h.release(page, 'install', h.ok([
      { id: 'ambrel', ok: false, outcome: 'failed', message: 'The download was cut off. Nothing was changed.' },
      { id: 'tessary', ok: false, outcome: 'failed', message: 'The download was cut off. Nothing was changed.' },
    ]));
    await idle(page, 3);
    assert.equal(await focused(page), 'go');
    // The next Tab goes on from the button, to the message line's scroll box or out of the page,
    // never back into the list.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('#list'))), false);

    // "Update all" that leaves no update: the button goes, focus stays in the strip.
    await h.setAnswers(page, 'get_state', [h.ok(h.state(updated))]);
    await h.setAnswers(page, 'install', [h.ok([{ id: 'ambrel', ok: true, outcome: 'updated', message: 'Ambrel was updated to 2.0.0.' }])]);
    await page.focus('#update-all');
    await page.keyboard.press('Enter');
    await idle(page, 4);
    assert.equal(await page.isHidden('#update-all'), true);
    assert.equal(await focused(page), 'check');
    await h.shot(page, `${look}-focus-after-update-all`);

    // A radio row reached with an arrow key shows its ring; a click does not draw one.
    await page.click('#open-settings');
    await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
    await page.click('input[name="theme"][value="system"]');
    const rowRing = () => page.evaluate(() => getComputedStyle(document.activeElement.closest('.radio')).outlineStyle);
    assert.equal(await rowRing(), 'none');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.value), 'light');
    assert.equal(await rowRing(), 'solid');
    await h.shot(page, `${look}-radio-focus-ring`);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: every card's state is heard from its box; progress speaks from one live region`, async () => {
    const MB = 1048576;
    const apps = [
      h.tool('ambrel', 'not_installed', { size: 4 * MB }),
      h.tool('tessary', 'update_available'),
      h.tool('lumbra', 'up_to_date', { has_info: true }),
      h.tool('nessel', 'unavailable'),
    ];
    const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))], install: [h.HOLD] } }, { colorScheme: look });
    await page.waitForSelector('li.card');
    // What a screen reader hears with each box: the browser's own accessibility tree.
    const cdp = await page.context().newCDPSession(page);
    const heard = async () => (await cdp.send('Accessibility.getFullAXTree')).nodes
      .filter((n) => n.role?.value === 'checkbox')
      .map((n) => [n.name?.value, n.description?.value, n.properties.some((p) => p.name === 'disabled' && p.value.value === true)]);
    assert.deepEqual(await heard(), [
      ['Select Ambrel', '4.0 MB download Not installed Version 2.0.0', false],
      ['Select Tessary', '5.0 MB download Update available 1.4.0 to 2.0.0', false],
      ['Select Lumbra', 'Installed Version 2.0.0', true],
      ['Select Nessel', 'Unavailable The release manifest of this tool could not be verified. Refused.', true],
    ]);
    // The keyboard reaches every card, installed and unavailable ones too: one Tab into the list,
    // the arrow keys through it.
    await page.focus('#select-all');
    const stops = [];
    for (const key of ['Tab', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowDown', 'Tab']) {
      await page.keyboard.press(key);
      stops.push(await focused(page));
    }
    assert.deepEqual(stops, ['Select Ambrel', 'Select Tessary', 'Select Lumbra', 'More about Lumbra', 'Select Nessel', 'go']);
    // An installed tool's box takes focus but never a tick, by click or by key.
    await page.click('li[data-id="lumbra"] .card-in', { force: true });
    await page.focus('li[data-id="lumbra"] input.pick');
    await page.keyboard.press('Space');
    assert.equal(await page.isChecked('li[data-id="lumbra"] input.pick'), false);
    assert.equal(await h.text(page, '#dock-text'), '2 selected, 9.0 MB to download');

    await page.click('#go');
    await page.waitForFunction(() => window.__fake.count('install') === 1);
    await page.evaluate(() => { document.getElementById('say').dataset.mark = 'first'; });
    const said = [];
    const described = [];
    const listen = () => page.evaluate(() => document.getElementById('say').textContent);
    for (const phase of ['downloading', `downloading ${MB} ${4 * MB}`, `downloading ${2 * MB} ${4 * MB}`, `downloading ${3 * MB} ${4 * MB}`, 'verifying', 'verifying', 'installing']) {
      await h.emit(page, 'install-phase', { id: 'ambrel', phase });
      said.push(await listen());
      described.push((await heard())[0][1]);
    }
    assert.deepEqual(said, ['Ambrel: Downloading', 'Ambrel: Downloading', 'Ambrel: Downloading', 'Ambrel: Downloading', 'Ambrel: Checking', 'Ambrel: Checking', 'Ambrel: Installing']);
    // The box's description follows the phase and never holds a byte count.
    assert.deepEqual(described, ['Downloading…', 'Downloading…', 'Downloading…', 'Downloading…', 'Checking…', 'Checking…', 'Installing…']);
    assert.equal(await page.$$eval('#list [aria-live]', (l) => l.length), 0, 'no card is a live region of its own');
    await h.emit(page, 'install-phase', { id: 'tessary', phase: 'downloading 10 20' });
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-installing-described`);
    await h.emit(page, 'install-result', { id: 'ambrel', ok: true, outcome: 'installed', message: 'Ambrel 2.0.0 was installed.' });
    assert.equal(await listen(), 'Ambrel 2.0.0 was installed.');
    await h.emit(page, 'install-result', { id: 'tessary', ok: false, outcome: 'refused', message: 'The disk image is not signed by its publisher. Refused.' });
    assert.equal(await listen(), 'Tessary: The disk image is not signed by its publisher. Refused.');
    assert.equal(await page.$eval('#say', (s) => s.dataset.mark), 'first', 'the same live region throughout');
    assert.deepEqual((await heard())[1], ['Select Tessary', '5.0 MB download Failed Tick it to try again The disk image is not signed by its publisher. Refused.', true]);
    await h.assertClean(assert, page);
    await page.close();
  });

  test(`${look}: badges line up and a long unbroken name wraps`, async () => {
    const long = 'Q'.repeat(12) + 'Supercalifragilisticexpialidociousnesses' + 'Z'.repeat(8); // 60 bytes, no blank
    const apps = [
      h.tool('ambrel', 'up_to_date', { has_info: true }),
      h.tool('tessary', 'up_to_date'),
      h.tool('lumbra', 'not_installed', { name: long }),
      h.tool('dovrik', 'update_available', { has_info: true }),
    ];
    const page = await h.openPage(suite, { answers: { get_state: [h.ok(h.state(apps))] } }, { colorScheme: look });
    await page.setViewportSize({ width: 760, height: 560 });
    await page.waitForSelector('li.card');
    const m = await page.$$eval('#list li.card', (lis) => lis.map((li) => {
      const r = (sel) => li.querySelector(sel).getBoundingClientRect();
      return { badgeRight: r('.status .badge').right, nameRight: r('.name').right, statusLeft: r('.status').left, nameHeight: r('.name').height };
    }));
    assert.equal(new Set(m.map((c) => Math.round(c.badgeRight))).size, 1, `badge right edges ${m.map((c) => c.badgeRight)}`);
    assert.ok(m[2].nameRight <= m[2].statusLeft, `the long name ends at ${m[2].nameRight}, under the status from ${m[2].statusLeft}`);
    assert.ok(m[2].nameHeight > 30, 'the long name wraps onto more lines');
    assert.equal(new TextEncoder().encode(long).length, 60);
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-badges-and-long-name-760`);
    await h.assertClean(assert, page);
    await page.close();
  });
}
