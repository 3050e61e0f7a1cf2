// The settings drawer's check line with each of its texts: the rows below it must not move.
window.addEventListener('load', async () => {
  const p = window.__probe;
  try {
    await p.openSettings();
    const msg = document.getElementById('settings-check-msg');
    const row = document.getElementById('auto').closest('.opt');
    const top = () => Math.round(row.getBoundingClientRect().top * 10) / 10;
    const lines = () => Math.round(msg.getBoundingClientRect().height / parseFloat(getComputedStyle(msg).lineHeight));
    const tops = { resting: top() };
    const texts = { resting: lines() };

    document.getElementById('check2').click();
    await p.until(() => msg.textContent.startsWith('Checked'));
    tops.checked = top();
    texts.checked = lines();
    await p.shot('drawer-after-check');
    await p.until(() => !document.getElementById('check2').matches('[aria-disabled="true"]'));
    p.failNext = true;
    document.getElementById('check2').click();
    await p.until(() => msg.textContent.startsWith('Could not'));
    tops.failed = top();
    texts.failed = lines();

    // Every wording the line can take, at the widest time of day.
    const at = `Checked at ${clock(new Date(2026, 0, 1, 12, 59))}. `;
    const wordings = {
      all: `${at}12 tools are ready to install or update, ticked in the list.`,
      some: `${at}12 tools are ready to install or update; 11 are ticked in the list.`,
      none: `${at}12 tools are ready to install or update; none is ticked.`,
      current: `${at}Everything you have installed is up to date.`,
    };
    for (const [name, text] of Object.entries(wordings)) {
      msg.textContent = text;
      tops[name] = top();
      texts[name] = lines();
    }
    p.done({ tops, lines: texts });
  } catch (e) {
    p.fail(e);
  }
});
