// A settings radio row reached with an arrow key: where focus went and whether its ring shows.
window.addEventListener('load', async () => {
  const p = window.__probe;
  try {
    await p.openSettings();
    document.querySelector('input[name="chan"][value="stable"]').focus();
    await p.key('Down');
    await p.sleep(300);
    const now = document.activeElement;
    const row = now.closest('.radio');
    const style = row ? getComputedStyle(row) : null;
    const result = {
      focused: `${now.name || now.tagName}:${now.value || ''}`,
      checked: now.checked === true,
      focusVisible: now.matches(':focus-visible'),
      ring: style ? `${style.outlineStyle} ${style.outlineWidth}` : 'no row',
    };
    if (row) row.scrollIntoView({ block: 'center' });
    await p.sleep(100);
    await p.shot('radio-arrow-key');
    p.done(result);
  } catch (e) {
    p.fail(e);
  }
});
