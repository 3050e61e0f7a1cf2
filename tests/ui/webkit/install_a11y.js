// What a screen reader hears during an install, read from the accessibility bus: the focused
// tick box, the one live region, and the buttons that open a drawer.
window.addEventListener('load', async () => {
  const p = window.__probe;
  const MB = 1048576;
  // A screen reader reads what was added to a live region when the event comes; give it time
  // before the next change replaces it.
  const settle = () => p.sleep(700);
  try {
    await p.ready();
    const result = {};

    // The buttons that open a drawer: what they say when focused, and when their drawer opens
    // and closes.
    await p.clearA11y();
    const settings = document.getElementById('open-settings');
    const more = document.querySelector('button.more');
    settings.focus();
    await settle();
    more.focus();
    await settle();
    more.click();
    await p.until(() => document.getElementById('info').classList.contains('open'));
    await settle();
    result.moreExpanded = [more.getAttribute('aria-expanded')];
    document.getElementById('close-info').click();
    await p.until(() => document.getElementById('info').hidden);
    result.moreExpanded.push(more.getAttribute('aria-expanded'));
    settings.click();
    await p.until(() => document.getElementById('drawer').classList.contains('open'));
    await settle();
    document.getElementById('close-settings').click();
    await p.until(() => document.getElementById('drawer').hidden);
    await settle();
    result.openers = await p.takeA11y();

    // The settings drawer's check line, a live region of its own.
    await p.clearA11y();
    settings.click();
    await p.until(() => document.getElementById('drawer').classList.contains('open'));
    document.getElementById('check2').click();
    await p.until(() => document.getElementById('settings-check-msg').textContent.startsWith('Checked'));
    await settle();
    result.check = await p.takeA11y();
    document.getElementById('close-settings').click();
    await p.until(() => document.getElementById('drawer').hidden);

    // An install, with the focus on Ambrel's tick box from the start.
    document.getElementById('go').click();
    const box = () => document.querySelector('input.pick[data-id="ambrel"]');
    box().focus();
    await settle();
    const phase = async (value) => {
      p.emit('install-phase', { id: 'ambrel', phase: value });
      await p.sleep(60);
    };
    const bytes = async (from, to) => {
      for (let i = from; i <= to; i++) await phase(`downloading ${i * MB} ${14 * MB}`);
    };

    await p.clearA11y();
    await phase('downloading');
    await settle();
    await bytes(1, 8);
    await settle();
    result.downloading = await p.takeA11y();

    // What the box says when it is read again in the middle of the download.
    await p.clearA11y();
    box().blur();
    box().focus();
    await settle();
    result.reread = await p.takeA11y();

    await p.clearA11y();
    await bytes(9, 14);
    await phase('verifying');
    await settle();
    await phase('installing');
    await settle();
    p.emit('install-result', { id: 'ambrel', ok: true, message: 'Ambrel was updated to 2.0.0.', outcome: 'updated' });
    await settle();
    result.rest = await p.takeA11y();
    p.finishInstall([{ id: 'ambrel', ok: true, message: 'Ambrel was updated to 2.0.0.', outcome: 'updated' }]);
    p.done(result);
  } catch (e) {
    p.fail(e);
  }
});
