// The 200-tool benchmark, page side, for both engines: a window bridge stand-in with 200 tools
// whose state reads and install wait for the benchmark, and window.__bench.run(), which times
// a check, a tick, "Select all" and a progress event. Each time is the script, style and layout
// work of one interaction: from the event to a forced layout, as a frame would have to do it.
(() => {
  'use strict';
  const TOOLS = 200;
  const ROUNDS = 7;
  const MB = 1048576;
  const statuses = ['not_installed', 'update_available', 'up_to_date', 'newer_installed', 'unavailable'];
  const apps = Array.from({ length: TOOLS }, (_, i) => {
    const status = statuses[i % statuses.length];
    return {
      id: `tool${i}`, name: `Tool ${i + 1}`, summary: `Tool ${i + 1} does one small thing well.`, bundle_name: `Tool ${i + 1}.app`,
      has_info: i % 2 === 0, latest: status === 'unavailable' ? null : '2.0.0',
      installed: status === 'not_installed' || status === 'unavailable' ? null : status === 'update_available' ? '1.4.0' : '2.0.0',
      status, error: status === 'unavailable' ? 'The release manifest of this tool could not be verified. Refused.' : null,
      size: status === 'unavailable' ? null : (i + 1) * MB,
    };
  });
  const record = () => ({
    catalogue_error: null, apps: JSON.parse(JSON.stringify(apps)),
    settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: window.__probeLook || window.__benchLook || 'system' },
    platform: 'macos x86_64', data_dir: '', install_root: '/Applications', version: '0.3.1',
  });
  const held = [];
  const listeners = {};
  window.tolvane = {
    invoke(command) {
      if (command === 'get_state' || command === 'install') return new Promise((resolve) => held.push({ command, resolve }));
      return Promise.resolve(null);
    },
    listen(event, fn) {
      (listeners[event] = listeners[event] || []).push(fn);
    },
  };

  const hop = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  const settle = () => document.body.getBoundingClientRect().height;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const answer = async (command, value) => {
    while (!held.some((h) => h.command === command)) await hop();
    const i = held.findIndex((h) => h.command === command);
    const [h] = held.splice(i, 1);
    const t0 = performance.now();
    h.resolve(value);
    await hop();
    settle();
    return performance.now() - t0;
  };
  const timed = (fn) => {
    const t0 = performance.now();
    fn();
    settle();
    return performance.now() - t0;
  };
  const stats = (list) => {
    const sorted = list.slice().sort((a, b) => a - b);
    const round = (x) => Math.round(x * 10) / 10;
    return { min: round(sorted[0]), median: round(sorted[Math.floor(sorted.length / 2)]), max: round(sorted[sorted.length - 1]) };
  };

  async function run() {
    await answer('get_state', record());
    await frame();
    const times = { check: [], checkClick: [], checkAnswer: [], tick: [], selectAll: [], progress: [] };
    const box = () => document.querySelector('li.card[data-id="tool0"] input.pick');
    for (let r = 0; r <= ROUNDS; r++) {
      const check = [];
      check.push(timed(() => document.getElementById('check').click()));
      check.push(await answer('get_state', record()));
      await frame();
      const tick = timed(() => box().click());
      await frame();
      const selectAll = timed(() => document.getElementById('select-all').click());
      await frame();
      if (r > 0) {
        times.check.push(Math.max(...check));
        times.checkClick.push(check[0]);
        times.checkAnswer.push(check[1]);
        times.tick.push(tick);
        times.selectAll.push(selectAll);
      }
      // The check's 800 ms of feedback must be over before the next check can start.
      while (document.getElementById('check').getAttribute('aria-disabled') === 'true') await frame();
    }
    // One run of every tickable tool; a tool's bytes arrive in steps.
    const selectAll = document.getElementById('select-all');
    if (selectAll.textContent === 'Select all') selectAll.click();
    document.getElementById('go').click();
    const ids = apps.filter((a) => a.status === 'not_installed' || a.status === 'update_available').map((a) => a.id);
    const emit = (event, payload) => {
      for (const fn of listeners[event] || []) fn(payload);
    };
    await frame();
    for (let r = 0; r <= ROUNDS; r++) {
      const t = timed(() => emit('install-phase', { id: ids[0], phase: `downloading ${(r + 1) * MB} ${20 * MB}` }));
      if (r > 0) times.progress.push(t);
      await frame();
    }
    const cards = document.querySelectorAll('#list li.card').length;
    if (!document.querySelector(`li[data-id="${ids[0]}"] .pbar`)) throw new Error('the progress events reached no card');
    return { tools: TOOLS, cards, check: stats(times.check), checkClick: stats(times.checkClick), checkAnswer: stats(times.checkAnswer), tick: stats(times.tick), selectAll: stats(times.selectAll), progress: stats(times.progress) };
  }
  window.__bench = { run };
})();
