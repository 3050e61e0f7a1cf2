// Chooses the look before the style sheets apply, so the first paint is already right.
(function () {
  'use strict';
  var root = document.documentElement;
  var query = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
  var mode = 'system';

  // Written only when it changes: every write restyles the whole page, and every redraw applies
  // the stored look again.
  function setLook(look) {
    if (root.getAttribute('data-theme') !== look) root.setAttribute('data-theme', look);
  }

  function fromSystem() {
    setLook(query && query.matches ? 'light' : 'dark');
  }

  function onSystemChange() {
    if (mode === 'system') fromSystem();
  }

  if (query) {
    if (query.addEventListener) query.addEventListener('change', onSystemChange);
    else if (query.addListener) query.addListener(onSystemChange);
  }

  // "light" or "dark" pins the look; anything else follows the computer again.
  window.applyTheme = function (value) {
    mode = value === 'light' || value === 'dark' ? value : 'system';
    if (mode === 'system') fromSystem();
    else setLook(mode);
  };

  // The window's document-start script hands over the stored choice as window.tolvane.theme
  // (read from the settings file, never the network), so a pinned look is right at the first
  // paint instead of after the first state read.
  var bridge = window.tolvane;
  window.applyTheme(bridge && typeof bridge.theme === 'string' ? bridge.theme : 'system');
})();
