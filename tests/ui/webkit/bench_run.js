// Runs the 200-tool benchmark of bench.js in WebKit and reports its figures.
window.addEventListener('load', async () => {
  const p = window.__probe;
  try {
    await p.until(() => document.visibilityState === 'visible', 15000);
    p.done(await window.__bench.run());
  } catch (e) {
    p.fail(e);
  }
});
