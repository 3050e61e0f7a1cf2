// Screenshots of the main states in both looks, written to test-artifacts/ui/ for review.
// Each state is also checked for what a person would see first.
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
const APPS = [
  h.tool('ambrel', 'update_available', { has_info: true, summary: 'Keeps your clipboard history close at hand.', size: 14 * MB }),
  h.tool('tessary', 'not_installed', { has_info: true, summary: 'Tiles windows into tidy grids with one key.', size: 3.4 * MB }),
  h.tool('lumbra', 'up_to_date', { summary: 'Dims the screen gently after sunset.' }),
  h.tool('dovrik', 'newer_installed', { has_info: true, summary: 'Sends files to nearby Macs without setup.' }),
  h.tool('nessel', 'unavailable', { summary: 'Collects notes from every app in one place.' }),
  h.tool('orvik', 'not_installed', { summary: 'Shows what keeps your Mac awake.', size: 820 * 1024 }),
];
const DETAILS = {
  version: '3.2.0',
  released: '2026-11-30',
  notes: ['Search now finds images by the text inside them.', 'The history keeps pinned items at the top.', 'Fixes a crash when pasting very large text.'],
  needs: 'macOS 11 or later, 40 MB of space',
  platforms: ['macos x86_64', 'macos arm64'],
  site: 'https://ambrel.app/',
  support: 'https://ambrel.app/support/',
};

for (const look of ['dark', 'light']) {
  test(`main states in the ${look} look`, async () => {
    const page = await h.openPage(suite, {
      answers: {
        get_state: [h.HOLD],
        install: [h.HOLD],
        app_info: [h.ok(DETAILS)],
      },
    }, { colorScheme: look });
    await page.waitForSelector('li.skeleton');
    await h.shot(page, `${look}-loading`);

    await h.release(page, 'get_state', h.ok(h.state(APPS)));
    await page.waitForSelector('li.card');
    await page.mouse.move(0, 0);
    assert.equal(await page.getAttribute('html', 'data-theme'), look);
    await h.shot(page, `${look}-list`);

    await page.click('li[data-id="ambrel"] button.more');
    await page.waitForSelector('#info-body .info-ver');
    await page.waitForTimeout(300);
    await h.shot(page, `${look}-details`);
    await page.keyboard.press('Escape');

    await page.click('#open-settings');
    await page.waitForTimeout(300);
    await h.shot(page, `${look}-settings`);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);

    await page.click('#go');
    await page.waitForFunction(() => window.__fake.count('install') === 1);
    await h.emit(page, 'install-phase', { id: 'ambrel', phase: `downloading ${9 * MB} ${14 * MB}` });
    await h.emit(page, 'install-phase', { id: 'tessary', phase: 'queued' });
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-installing`);
    const dock = await h.text(page, '#dock-text');
    assert.equal(dock, 'Installing 1 of 3: Ambrel, 9.0 MB of 18 MB');

    await h.emit(page, 'install-result', { id: 'ambrel', ok: true, outcome: 'updated', message: 'Ambrel was updated to 3.2.0.' });
    await h.emit(page, 'install-result', { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' });
    await h.emit(page, 'install-result', { id: 'orvik', ok: false, outcome: 'refused', message: 'The disk image is not signed by its publisher. Refused.' });
    const finished = APPS.map((a) => (a.id === 'ambrel' || a.id === 'tessary' ? { ...a, status: 'up_to_date', installed: a.latest } : a));
    await page.evaluate((rec) => window.__fake.set('get_state', [{ value: rec }]), h.state(finished));
    await h.release(page, 'install', h.ok([
      { id: 'ambrel', ok: true, outcome: 'updated', message: 'Ambrel was updated to 3.2.0.' },
      { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' },
      { id: 'orvik', ok: false, outcome: 'refused', message: 'The disk image is not signed by its publisher. Refused.' },
    ]));
    await page.waitForFunction(() => !busy && document.querySelector('#msg .res'));
    await page.mouse.move(0, 0);
    await h.shot(page, `${look}-results`);

    await page.evaluate(() => window.__fake.set('get_state', [{ value: { catalogue_error: 'The tool list could not be fetched: the connection timed out.', apps: [], settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'system' }, platform: 'macos x86_64', data_dir: '', install_root: '/Applications', version: '0.3.1' } }]));
    // A check that cannot read the list keeps the last good one, marked as not current.
    await page.click('#check');
    await page.waitForSelector('#checked.stale');
    await page.waitForFunction(() => !busy && document.getElementById('check').textContent === 'Check for updates');
    assert.equal(await page.$$eval('li.card', (l) => l.length), APPS.length);
    await h.shot(page, `${look}-kept-list`);
    await h.assertClean(assert, page);
    await page.close();
  });
}
