// The window bridge stand-in and the step helpers of the WebKit probe's scenarios. The bridge
// answers from a small list of tools and keeps what set_settings stores, as the backend would;
// an install waits until the scenario ends it (probe.finishInstall), and the scenario sends its
// events (probe.emit).
(() => {
  'use strict';
  const post = (message) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify(message));
  let waiting = null;
  window.__probeNext = (answer) => {
    const next = waiting;
    waiting = null;
    if (next) next(answer);
  };
  const request = (message) => new Promise((resolve) => {
    waiting = resolve;
    post(message);
  });
  const look = window.__probeLook;
  let settings = { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: look };
  const tool = (id, name, status, size) => ({
    id, name, summary: `${name} does one small thing well.`, bundle_name: `${name}.app`, has_info: false,
    latest: '2.0.0', installed: status === 'not_installed' ? null : '1.4.0', status, error: null, size,
  });
  const apps = [tool('ambrel', 'Ambrel', 'update_available', 14680064), tool('tessary', 'Tessary', 'not_installed', 3565158)];
  apps[0].has_info = true;
  const listeners = new Map();
  let installing = null;
  const probe = {
    failNext: false,
    key: (key) => request({ key }),
    // The accessibility events since the last clear (webkit_probe.cpp).
    clearA11y: () => request({ a11y: 'clear' }),
    takeA11y: () => request({ a11y: 'take' }),
    emit(event, payload) {
      for (const callback of listeners.get(event) || []) callback(payload);
    },
    finishInstall(results) {
      installing(results);
      installing = null;
    },
    shot: (name) => request({ shot: name }),
    done: (result) => post({ done: result }),
    fail: (why) => post({ done: { error: String(why) } }),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    // The window is shown and paints: WebKit holds animation frames back until then, and the
    // drawers open on one.
    async ready() {
      await probe.until(() => document.visibilityState === 'visible' && document.querySelector('#list li.card'), 15000);
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    },
    async openSettings() {
      await probe.ready();
      document.getElementById('open-settings').click();
      await probe.until(() => document.getElementById('drawer').classList.contains('open'));
      await probe.sleep(300); // the slide
    },
    async until(test, ms = 5000) {
      const end = Date.now() + ms;
      while (!test()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${test}`);
        await probe.sleep(20);
      }
    },
  };
  window.__probe = probe;
  window.addEventListener('error', (e) => post({ log: `error: ${e.message}` }));
  window.tolvane = Object.freeze({
    theme: look,
    invoke(command, args) {
      if (command === 'get_state') {
        if (probe.failNext) {
          probe.failNext = false;
          return Promise.reject('The tool list could not be fetched.');
        }
        return Promise.resolve({
          catalogue_error: null, apps, settings: { ...settings }, platform: 'macos x86_64',
          data_dir: '', install_root: '/Applications', version: '0.3.1',
        });
      }
      if (command === 'set_settings') {
        settings = { ...args.settings };
        return Promise.resolve(null);
      }
      if (command === 'install') return new Promise((resolve) => { installing = resolve; });
      if (command === 'app_info') {
        return Promise.resolve({ version: '2.0.0', released: '2026-11-02', notes: ['Faster start.'], needs: 'macOS 11', platforms: ['macOS'] });
      }
      return Promise.reject(`${command} is not part of this probe`);
    },
    listen(event, callback) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(callback);
    },
  });
})();
