// Real keys in the list and focus through redraws: the arrow keys between cards, then a details
// button that keeps focus through progress events, the end of a run and a redrawn list behind
// the details drawer. Runs with its own bridge, which sends install events and holds answers.
(() => {
  'use strict';
  const held = [];
  const listeners = {};
  const tool = (id, name, status) => ({
    id, name, summary: `${name} does one small thing well.`, bundle_name: `${name}.app`, has_info: true,
    latest: '2.0.0', installed: status === 'not_installed' ? null : '2.0.0', status, error: null, size: 4194304,
  });
  const record = (apps) => ({
    catalogue_error: null, apps, settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: window.__probeLook },
    platform: 'macos x86_64', data_dir: '', install_root: '/Applications', version: '0.3.1',
  });
  const before = [tool('ambrel', 'Ambrel', 'not_installed'), tool('tessary', 'Tessary', 'not_installed'), tool('lumbra', 'Lumbra', 'up_to_date')];
  const after = before.map((a) => ({ ...a, status: 'up_to_date', installed: '2.0.0' }));
  window.tolvane = {
    theme: window.__probeLook,
    invoke(command) {
      if (command === 'app_info') return Promise.resolve({ version: '2.0.0', released: '2026-11-02', notes: ['Faster.'], needs: 'macOS 11', platforms: ['macOS'] });
      return new Promise((resolve) => held.push({ command, resolve }));
    },
    listen(event, fn) {
      (listeners[event] = listeners[event] || []).push(fn);
    },
  };
  const answer = (command, value) => {
    const i = held.findIndex((h) => h.command === command);
    if (i < 0) throw new Error(`no ${command} call is waiting`);
    held.splice(i, 1)[0].resolve(value);
  };
  const emit = (event, payload) => (listeners[event] || []).forEach((fn) => fn(payload));
  const on = () => {
    const f = document.activeElement;
    return f ? f.getAttribute('aria-label') || f.id || f.tagName : 'nothing';
  };

  window.addEventListener('load', async () => {
    const p = window.__probe;
    const steps = [];
    try {
      await p.until(() => document.visibilityState === 'visible' && held.length > 0, 15000);
      answer('get_state', record(before));
      await p.until(() => document.querySelector('#list li.card'));
      document.getElementById('select-all').focus();
      for (const key of ['Tab', 'Down', 'Down', 'End', 'Home', 'Down', 'Right']) {
        await p.key(key);
        await p.sleep(150); // the key reaches the page after the X server took it
        steps.push(`${key} → ${on()}`);
      }
      document.getElementById('go').click();
      await p.until(() => held.some((h) => h.command === 'install'));
      for (const phase of ['downloading 1048576 4194304', 'verifying', 'installing']) {
        emit('install-phase', { id: 'tessary', phase });
        await p.sleep(50);
        steps.push(`${phase} → ${on()}`);
      }
      emit('install-result', { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' });
      await p.sleep(50);
      steps.push(`result → ${on()}`);
      answer('install', [{ id: 'ambrel', ok: true, outcome: 'installed', message: 'Ambrel 2.0.0 was installed.' }, { id: 'tessary', ok: true, outcome: 'installed', message: 'Tessary 2.0.0 was installed.' }]);
      await p.until(() => held.some((h) => h.command === 'get_state'));
      answer('get_state', record(after));
      await p.until(() => !busy);
      steps.push(`end of run → ${on()}`);

      // A check is under way when the details drawer opens; its answer redraws the list behind
      // the drawer in another order.
      document.getElementById('check').click();
      await p.key('Return');
      await p.sleep(150);
      await p.until(() => document.getElementById('info').classList.contains('open'));
      answer('get_state', record([after[2], after[1], after[0]]));
      await p.until(() => document.querySelector('#list li.card').dataset.id === 'lumbra');
      await p.key('Escape');
      await p.sleep(300);
      steps.push(`details closed → ${on()}`);
      await p.shot('focus-kept');
      p.done({ steps });
    } catch (e) {
      p.fail(`${e} after ${JSON.stringify(steps)}`);
    }
  });
})();
