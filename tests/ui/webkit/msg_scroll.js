// The capped message line after a run with many failures: its scroll bar, and scrolling it with
// a real key once Tab has reached it.
window.addEventListener('load', async () => {
  const p = window.__probe;
  try {
    await p.ready();
    const msg = document.getElementById('msg');
    msg.innerHTML = Array.from({ length: 12 }, (_, i) => `<div class="res bad">Tool ${i + 1}: The download was cut off before the end. Nothing was changed.</div>`).join('');
    fitMsg();
    document.getElementById('go').focus();
    await p.key('Tab');
    await p.sleep(150);
    const focused = document.activeElement.getAttribute('aria-label') || document.activeElement.id;
    await p.key('End');
    await p.sleep(400);
    const result = { bar: msg.offsetWidth - msg.clientWidth, focused, scrolled: msg.scrollTop > 0 };
    await p.shot('failures-scroll');
    p.done(result);
  } catch (e) {
    p.fail(e);
  }
});
