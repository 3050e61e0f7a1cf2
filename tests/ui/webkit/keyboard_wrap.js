// Tab past either end of the page, and of an open drawer, with real key presses: where focus
// lands each time, and whether the web view still has it.
window.addEventListener('load', async () => {
  const p = window.__probe;
  const where = () => {
    const f = document.activeElement;
    if (!document.hasFocus() || !f || f === document.body) return 'outside the page';
    return f.id || f.getAttribute('aria-label') || f.textContent.trim();
  };
  try {
    await p.ready();
    const steps = [];
    const press = async (key) => {
      await p.key(key);
      await p.sleep(150);
      steps.push(`${key} → ${where()}`);
    };
    document.getElementById('go').focus();
    await press('Tab');
    await press('shift+Tab');
    await press('Tab');
    // Return after the wraps still reaches the page: it opens the drawer.
    await press('Return');
    await p.until(() => document.getElementById('drawer').classList.contains('open'));
    await p.sleep(300);
    steps.push(`drawer → ${where()}`);
    await press('shift+Tab');
    await press('Tab');
    await press('Tab');
    await press('Escape');
    p.done({ steps });
  } catch (e) {
    p.fail(e);
  }
});
