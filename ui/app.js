// Tolvane's page: tool cards and selection, install progress, the two drawers and the checks.
// Everything the backend says goes through esc() before it becomes markup, or through textContent.
'use strict';

// How many of each icon's 128 pixels the artwork covers; the tile scales the icon by it so
// that every artwork fills its box alike (measured on the shipped files by the page tests).
const ICONS = { ambrel: 114, tessary: 114, lumbra: 114, dovrik: 120, nessel: 112, orvik: 104 };

// The backend's words: a tool's status in get_state, an install's phase and outcome in its
// events. A backend test holds them to the backend's own; write them nowhere else.
const NAMES = Object.freeze({
  status: Object.freeze({
    notInstalled: 'not_installed',
    upToDate: 'up_to_date',
    updateAvailable: 'update_available',
    newerInstalled: 'newer_installed',
    unavailable: 'unavailable',
  }),
  phase: Object.freeze({ waiting: 'waiting', downloading: 'downloading', verifying: 'verifying', installing: 'installing' }),
  outcome: Object.freeze({ installed: 'installed', updated: 'updated', alreadyInstalled: 'already_installed', failed: 'failed' }),
});
const { status: STATUS, phase: PHASE, outcome: OUTCOME } = NAMES;
// The page's own phase of a ticked tool before the backend's first.
const QUEUED = 'queued';

// PHASE.waiting is sent as "waiting for another install of NAME" while another install holds the tool.
const WORDS = {
  [QUEUED]: 'Waiting',
  [PHASE.waiting]: 'Waiting',
  [PHASE.downloading]: 'Downloading',
  [PHASE.verifying]: 'Checking',
  [PHASE.installing]: 'Installing',
};
const WHY = {
  [PHASE.waiting]: 'Another install of this tool is under way. This one goes on when it ends.',
  [PHASE.downloading]: 'Downloading from the Tolvane storage.',
  [PHASE.verifying]: 'Checking the signature and checksum before anything is installed.',
  [PHASE.installing]: 'Copying the app into place.',
};
const STATUSES = [STATUS.notInstalled, STATUS.upToDate, STATUS.updateAvailable, STATUS.newerInstalled];
const RESTING_CHECK = 'Check now for new tools and updates. This panel stays open.';
// Timings of the page, in milliseconds.
const FADE_MS = 220; // a drawer's slide and fade, after which a closed one is hidden
const CHECK_MIN_MS = 800; // "Checking…" stays at least this long, so the feedback is always seen
const CHECK_REST_MS = 8000; // a good check's result stays this long, then the line rests
const STILL_TRYING_MS = 4000; // a first read with no answer yet says it is still trying after this

const SVG = {
  dots: '<svg viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="5.5" r="1.4"/><circle cx="12" cy="12" r="1.4"/><circle cx="12" cy="18.5" r="1.4"/></svg>',
  check: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M3 8.5l3.2 3.2L13 4.8"/></svg>',
  arrow: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 13V3M4 7l4-4 4 4"/></svg>',
  warn: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 3v6M8 12.3v.2"/></svg>',
};

const el = (id) => document.getElementById(id);
const owns = (o, key) => Object.prototype.hasOwnProperty.call(o, key);

// ---- Page state ----
let st = null; // last state record
let busy = false;
let lastChecked = null;
let checkFailed = false;
let stale = null; // why the list on screen is not current: the error of the last read
let slow = false; // the first read has gone on for a while without an answer
const sel = new Set();
const seen = new Set();
const phase = new Map();
const outcome = new Map();
const prog = new Map();
let batch = null;

let opener = null;
let infoOpener = null;
let infoId = null; // the tool whose details are open
let infoToken = 0;
let infoKey = null; // the opener as a tool and its control, should its card be drawn afresh
let autoDone = false;

// Busy is shared by state reads and the install run: a read that ends while a run goes on
// (a settings change) must not release the controls that start installs and checks.
let reads = 0;
let readSeq = 0;
let storedSeq = 0;
const checking = new Set();

function updateBusy() {
  busy = reads > 0 || batch !== null;
}

// Buttons that start work, and tick boxes, are marked unavailable with aria-disabled rather
// than disabled: a disabled control drops keyboard focus to the body, and a disabled box is
// skipped by Tab, so its card's state would never be heard.
function setOff(node, off) {
  node.setAttribute('aria-disabled', off ? 'true' : 'false');
}

function isOff(node) {
  return node.getAttribute('aria-disabled') === 'true';
}

// ---- Bridge ----
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function call(command, args) {
  const bridge = window.tolvane;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('The window bridge is not available.');
  }
  try {
    return Promise.resolve(bridge.invoke(command, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// ---- Formatting ----
// A missing value reads as empty text, never as "null" or "undefined".
function esc(s) {
  return (s == null ? '' : String(s)).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function mb(n) {
  n = Number(n);
  if (!n || !Number.isFinite(n)) return '';
  if (n < 1048576) return Math.max(1, Math.round(n / 1024)) + ' KB';
  if (n < 10485760) return (n / 1048576).toFixed(1) + ' MB';
  if (Math.round(n / 1048576) < 1000) return Math.round(n / 1048576) + ' MB';
  // From 1,000 MB on, in GB: four-figure megabytes are hard to read at a glance.
  if (n < 10 * 1073741824) return (n / 1073741824).toFixed(1) + ' GB';
  return Math.round(n / 1073741824) + ' GB';
}

// A byte count that has not started yet reads "0 KB" rather than nothing.
function mbDone(n) {
  return mb(n) || '0 KB';
}

// A backend text ends as a sentence before another follows it.
function sentence(text) {
  const t = String(text).trim();
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

function clock(d) {
  return d.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit', hour12: true });
}

// Each text goes into a live region as a block of its own: WebKitGTK sends the screen reader
// nothing when only the text of a region changes, but does when a block is added to it.
function announce(region, text) {
  if (!text) {
    region.textContent = '';
    return;
  }
  const line = document.createElement('div');
  line.textContent = text;
  region.replaceChildren(line);
}

function setMsg(text) {
  announce(el('msg'), text);
  fitMsg();
}

// The message line is capped; when its text runs past the cap it becomes a scroll box that the
// keyboard can reach and scroll.
function fitMsg() {
  const msg = el('msg');
  msg.scrollTop = 0;
  const scrolls = msg.scrollHeight > msg.clientHeight;
  setAttr(msg, 'tabindex', scrolls ? '0' : null);
  setAttr(msg, 'aria-label', scrolls ? 'Messages' : null);
}

// A message goes where the person is looking: into an open drawer's own line, else the page's.
function notice(text) {
  if (shown('settings')) announce(el('drawer-msg'), text);
  else if (shown('info')) announce(el('info-msg'), text);
  else setMsg(text);
}

// One persistent live region speaks phase changes and results; cards redrawn on every
// progress event would otherwise be a new live region each time.
function say(text) {
  announce(el('say'), text);
}

// ---- Reading the record ----
function apps() {
  if (!st || !Array.isArray(st.apps)) return [];
  return st.apps.filter((a) => a && typeof a === 'object' && typeof a.id === 'string');
}

function findApp(id) {
  return apps().find((a) => a && a.id === id);
}

function view(a) {
  if (phase.has(a.id)) return { state: 'working', phase: phase.get(a.id) };
  const r = outcome.get(a.id);
  if (r && !r.ok) return { state: 'failed', text: r.message };
  if (r && r.ok && a.status !== STATUS.upToDate) return { state: 'done', kind: r.kind };
  if (STATUSES.includes(a.status)) return { state: a.status };
  return { state: STATUS.unavailable, text: a.error || 'This tool cannot be reached right now.' };
}

function tickable(a) {
  return a.status === STATUS.notInstalled || a.status === STATUS.updateAvailable;
}

function pickable(a) {
  return tickable(a) && !busy;
}

// Cards are marked busy, and their boxes unavailable, for an install run only. A state read
// leaves them as they are and a tick still counts: the read keeps the selection, and restyling
// 200 cards twice a read cost WebKit more than 50 ms each time.
function boxOff(a) {
  return !tickable(a) || batch !== null;
}

// ---- Markup ----
function tile(app) {
  const ring = '<svg class="ring" aria-hidden="true" viewBox="0 0 66 66"><circle class="track" cx="33" cy="33" r="30"/><circle class="arc" cx="33" cy="33" r="30"/></svg>';
  const id = app && app.id;
  let art;
  if (typeof id === 'string' && owns(ICONS, id)) {
    const fit = ((46 * 128) / ICONS[id]).toFixed(1);
    art = `<span class="tile-art has-icon"><img src="icons/${esc(id)}.png" alt="" draggable="false" style="--fit:${fit}px"></span>`;
  } else {
    const name = app && app.name != null ? String(app.name).trim() : '';
    const first = name ? Array.from(name)[0].toUpperCase() : '?';
    art = `<span class="tile-art"><span class="letter" aria-hidden="true">${esc(first)}</span></span>`;
  }
  return `<span class="tile">${ring}${art}</span>`;
}

// `id`, when given, lets the card's tick box be described by the element.
function badge(cls, icon, text, id) {
  return `<span class="badge${cls ? ' ' + cls : ''}"${id ? ` id="${id}"` : ''}>${icon}${esc(text)}</span>`;
}

function vers(text, id) {
  return `<span class="vers"${id ? ` id="${id}"` : ''}>${esc(text)}</span>`;
}

// `name` is the bar's accessible name, which holds still while bytes arrive (the value carries
// the percentage); `label` is the line shown under it.
function bar(pct, name, label, why) {
  const has = pct !== null && pct !== undefined;
  const aria = has ? ` aria-valuenow="${pct}" aria-valuemin="0" aria-valuemax="100"` : '';
  const fill = has ? `<i style="width:${pct}%"></i>` : '<i></i>';
  return `<span class="pwrap"><span class="pbar${has ? '' : ' ind'}" role="progressbar" aria-label="${esc(name)}"${aria}>${fill}</span>${vers(label)}<span class="why">${esc(why)}</span></span>`;
}

function workingStatus(a, p, ids) {
  if (p === QUEUED) return badge('busy', '<span class="dot"></span>', WORDS[QUEUED], ids.badge);
  const word = WORDS[p] + '…';
  const got = prog.get(a.id);
  let pct = null;
  if (p === PHASE.downloading && got && got.total > 0) pct = Math.min(100, Math.floor((100 * got.done) / got.total));
  const label = pct !== null ? `${mbDone(got.done)} of ${mb(got.total)} (${pct}%)` : word;
  return badge('busy', '<span class="dot"></span>', word, ids.badge) + bar(pct, word, label, WHY[p]);
}

// `ids` (optional): ids for the badge and the line under it, which describe the card's box. A
// working card's progress line gets none: its figures change with every event.
function status(a, v, ids = {}) {
  const r = outcome.get(a.id);
  switch (v.state) {
    case 'working':
      return workingStatus(a, v.phase, ids);
    case 'failed':
      return badge('bad', SVG.warn, 'Failed', ids.badge) + (tickable(a) ? vers('Tick it to try again', ids.vers) : '');
    case 'done': {
      const text = v.kind === OUTCOME.updated ? 'Updated just now' : v.kind === OUTCOME.alreadyInstalled ? 'Already up to date' : 'Installed just now';
      return badge('ok', SVG.check, text, ids.badge);
    }
    case STATUS.notInstalled:
      return badge('', '', 'Not installed', ids.badge) + (a.latest ? vers(`Version ${a.latest}`, ids.vers) : '');
    case STATUS.upToDate:
      return badge('ok', SVG.check, r && r.ok ? 'Installed just now' : 'Installed', ids.badge) + vers(`Version ${a.installed}`, ids.vers);
    case STATUS.updateAvailable:
      return badge('upd', SVG.arrow, 'Update available', ids.badge) + vers(`${a.installed} to ${a.latest}`, ids.vers);
    case STATUS.newerInstalled:
      return badge('', SVG.check, 'Installed', ids.badge) + vers(`Version ${a.installed} is newer`, ids.vers);
    default:
      return badge('bad', '', 'Unavailable', ids.badge);
  }
}

// What a card shows, in the pieces a redraw patches one by one. i: the tool's place in the list.
function cardParts(a, i) {
  const v = view(a);
  const working = v.state === 'working';
  const tick = tickable(a);
  // Ids by list position: a tool id from the backend need not be a valid id reference.
  const key = `tool-${i}`;
  const meta = tick && mb(a.size) && !working && v.state !== 'done';
  const note = v.state === STATUS.unavailable || v.state === 'failed';
  const ids = { badge: `${key}-badge`, vers: `${key}-vers` };
  const statusHtml = status(a, v, ids);
  // The box's description changes with the phase, never with the bytes of a download.
  const line = statusHtml.includes(`id="${ids.vers}"`) && ids.vers;
  let info = `<span class="name-row"><span class="name">${esc(a.name)}</span>`;
  if (meta) info += `<span class="meta" id="${key}-meta">${esc(mb(a.size))} download</span>`;
  info += `</span><span class="sum" style="display:block">${esc(a.summary)}</span>`;
  if (note) info += `<span class="note bad" id="${key}-note" style="display:block">${esc(v.text)}</span>`;
  return {
    id: a.id,
    state: v.state,
    phase: working ? (v.phase === QUEUED ? QUEUED : 'working') : null,
    checked: tick && sel.has(a.id),
    off: boxOff(a) || working,
    label: `Select ${a.name == null ? '' : a.name}`,
    described: [meta && `${key}-meta`, ids.badge, line, note && `${key}-note`].filter(Boolean).join(' '),
    tile: tile(a),
    info,
    statusId: `${key}-status`,
    status: statusHtml,
    more: a.has_info === true ? `More about ${a.name == null ? '' : a.name}` : null,
    expanded: String(infoId === a.id),
    busy: batch !== null,
  };
}

// Everything a card shows, as one text: a card whose text is unchanged is not touched at all.
function partsKey(p) {
  return JSON.stringify(p);
}

// A plain button that says whether its drawer is open: with aria-haspopup WebKit would expose
// it as a pop-up button (a combo box to AT-SPI), which it is not.
function moreHtml(p) {
  return `<button type="button" class="icon-btn more" data-id="${esc(p.id)}" aria-label="${esc(p.more)}" aria-controls="info" aria-expanded="${p.expanded}" tabindex="-1">${SVG.dots}</button>`;
}

function cardHtml(a, i = apps().indexOf(a)) {
  const p = cardParts(a, i);
  let h = `<li class="card${p.checked ? ' ticked' : ''}" data-id="${esc(p.id)}" data-state="${esc(p.state)}"`;
  if (p.phase) h += ` data-phase="${p.phase}"`;
  if (batch) h += ' data-busy="1"';
  h += '><label class="card-in">';
  h += `<input type="checkbox" class="pick" data-id="${esc(p.id)}" aria-label="${esc(p.label)}" aria-describedby="${p.described}" aria-disabled="${p.off}" tabindex="-1"`;
  if (p.checked) h += ' checked';
  h += '>';
  h += p.tile;
  h += `<span class="info">${p.info}</span>`;
  h += `<span class="status" id="${p.statusId}">${p.status}</span>`;
  h += '</label>';
  if (p.more) h += moreHtml(p);
  return h + '</li>';
}

function setAttr(node, name, value) {
  if (value === null) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

// The markup each drawn card was last given, so a redraw touches only what changed and the
// controls a person may be on (the box, the details button) stay the same elements.
const drawn = new WeakMap();

function patchCard(li, a, i) {
  const p = cardParts(a, i);
  p.key = partsKey(p);
  const was = drawn.get(li);
  if (was.key === p.key) return;
  setAttr(li, 'data-state', p.state);
  setAttr(li, 'data-phase', p.phase);
  setAttr(li, 'data-busy', p.busy ? '1' : null);
  li.classList.toggle('ticked', p.checked);
  const [box, tileNode, info, stat] = li.firstElementChild.children;
  if (box.checked !== p.checked) box.checked = p.checked;
  setAttr(box, 'aria-label', p.label);
  setAttr(box, 'aria-describedby', p.described);
  setAttr(box, 'aria-disabled', String(p.off));
  if (was.tile !== p.tile) tileNode.outerHTML = p.tile;
  if (was.info !== p.info) info.innerHTML = p.info;
  setAttr(stat, 'id', p.statusId);
  if (was.status !== p.status) stat.innerHTML = p.status;
  let more = li.querySelector('button.more');
  if (p.more && !more) {
    li.insertAdjacentHTML('beforeend', moreHtml(p));
  } else if (!p.more && more) {
    if (document.activeElement === more) box.focus();
    more.remove();
  } else if (more) {
    setAttr(more, 'aria-label', p.more);
    setAttr(more, 'aria-expanded', p.expanded);
  }
  drawn.set(li, p);
}

function newCard(a, i) {
  const t = document.createElement('template');
  t.innerHTML = cardHtml(a, i);
  const li = t.content.firstElementChild;
  const p = cardParts(a, i);
  p.key = partsKey(p);
  drawn.set(li, p);
  return li;
}

function summary() {
  if (!st) return slow ? 'Still trying to reach the tool list…' : 'Loading the tool list…';
  if (st.catalogue_error) return 'Could not check for updates';
  const list = apps();
  const n = list.filter((a) => a.status === STATUS.updateAvailable).length;
  const failed = list.filter((a) => view(a).state === 'failed').length;
  const updates = `${n} update${n === 1 ? '' : 's'} available`;
  if (failed >= 1) return `${failed} tool${failed === 1 ? '' : 's'} failed to install` + (n >= 1 ? `; ${updates}` : '');
  if (n >= 1) return updates;
  if (list.some((a) => a.status === STATUS.upToDate || a.status === STATUS.updateAvailable || a.status === STATUS.newerInstalled)) {
    return 'Everything you have installed is up to date';
  }
  return 'Nothing installed yet. Tick the tools you want.';
}

// ---- Drawing ----
function applySelection() {
  const list = apps();
  for (const a of list) {
    if (!tickable(a)) seen.delete(a.id);
    else if (!seen.has(a.id)) {
      seen.add(a.id);
      sel.add(a.id);
    }
  }
  const ready = new Set(list.filter(tickable).map((a) => a.id));
  for (const id of [...sel]) if (!ready.has(id)) sel.delete(id);
}

// The list is one Tab stop: the control last used in it (a card's box or its details button)
// holds tabindex 0, every other -1, and the arrow keys move between cards.
let rove = { id: null, part: 'pick' };

function cardOf(id) {
  for (const li of el('list').children) if (li.classList.contains('card') && li.dataset.id === id) return li;
  return null;
}

function controlOf(li, part) {
  if (!li) return null;
  return (part === 'more' && li.querySelector('button.more')) || li.querySelector('input.pick');
}

// Which control of which tool has focus, as { id, part }; null when focus is not on a card.
function focusedControl() {
  const f = document.activeElement;
  const li = f && f.closest && f.closest('#list li.card');
  if (!li) return null;
  return { id: li.dataset.id, part: f.matches('button.more') ? 'more' : 'pick' };
}

let roveNode = null; // the control holding the list's Tab stop

function setRove(li, part) {
  const now = controlOf(li, part);
  if (roveNode && roveNode !== now) roveNode.tabIndex = -1;
  roveNode = now;
  if (now) {
    now.tabIndex = 0;
    rove = { id: li.dataset.id, part: now.matches('button.more') ? 'more' : 'pick' };
  }
  return now;
}

function moveIn(e) {
  const here = focusedControl();
  if (!here) return;
  const cards = [...el('list').children].filter((c) => c.classList.contains('card'));
  const at = cards.findIndex((c) => c.dataset.id === here.id);
  let to = null;
  let part = here.part;
  if (e.key === 'ArrowDown') to = cards[Math.min(cards.length - 1, at + 1)];
  else if (e.key === 'ArrowUp') to = cards[Math.max(0, at - 1)];
  else if (e.key === 'Home') to = cards[0];
  else if (e.key === 'End') to = cards[cards.length - 1];
  else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
    to = cards[at];
    part = e.key === 'ArrowRight' ? 'more' : 'pick';
  } else return;
  e.preventDefault();
  const c = setRove(to, part);
  if (c && c !== document.activeElement) c.focus();
}

// Updates the list in place, card by card by tool id, so a redraw costs what changed and focus
// stays on the control a person is on.
function drawCards(list) {
  const box = el('list');
  const have = new Map();
  for (const li of [...box.children]) {
    if (li.classList.contains('card') && !have.has(li.dataset.id)) have.set(li.dataset.id, li);
    else li.remove();
  }
  let at = box.firstElementChild;
  list.forEach((a, i) => {
    let li = have.get(a.id);
    if (li) {
      have.delete(a.id);
      patchCard(li, a, i);
    } else li = newCard(a, i);
    if (li === at) at = at.nextElementSibling;
    else box.insertBefore(li, at);
  });
  for (const li of have.values()) li.remove();
}

function fill(markup) {
  const list = el('list');
  if (list.innerHTML !== markup) list.innerHTML = markup;
}

function render() {
  const keep = focusedControl();
  if (!st) {
    fill('<li class="skeleton" aria-hidden="true"></li><li class="skeleton" aria-hidden="true"></li>');
  } else if (st.catalogue_error) {
    fill(`<li class="empty"><b>The tool list could not be loaded</b>${esc(st.catalogue_error)}<br>Nothing was installed or changed. Press Check for updates to try again.</li>`);
  } else if (apps().length === 0) {
    fill('<li class="empty"><b>No tools are listed yet</b>Press Check for updates later.</li>');
  } else {
    applySelection();
    drawCards(apps());
  }
  settleRove(keep);
  setAttr(el('list'), 'aria-busy', busy ? 'true' : null);
  if (st) setControls(st);
  syncControls();
}

// After a redraw: the Tab stop stays where it was (or goes to the first card when its tool has
// gone), and focus that was on a card goes back to the same control of the same tool.
function settleRove(keep) {
  const li = cardOf(rove.id) || el('list').querySelector('li.card');
  if (!li) return;
  const c = setRove(li, li.dataset.id === rove.id ? rove.part : 'pick');
  if (keep && !focusedControl()) {
    const back = controlOf(cardOf(keep.id), keep.part) || c;
    back.focus();
  }
}

function renderCard(id) {
  const list = apps();
  const i = list.findIndex((a) => a.id === id);
  const li = cardOf(id);
  if (i >= 0 && li) patchCard(li, list[i], i);
  syncControls();
}

function overallHtml() {
  const n = batch.ids.length;
  const f = batch.finished.size;
  let total = 0;
  let done = 0;
  for (const id of batch.ids) {
    const size = batch.size[id] || 0;
    total += size;
    if (batch.finished.has(id)) done += size;
    else if (prog.has(id)) {
      const p = prog.get(id);
      done += Math.min(p.done, size > 0 ? size : p.total);
    }
  }
  const pct = total > 0 ? Math.min(100, Math.floor((100 * done) / total)) : null;
  const open = batch.ids.filter((id) => !batch.finished.has(id));
  const now = open.find((id) => phase.has(id) && phase.get(id) !== QUEUED) || open[0];
  let h = `<b>Installing ${Math.min(n, f + 1)} of ${n}</b>`;
  if (now !== undefined) h += `: ${esc(nameOf(now))}`;
  if (total > 0) h += `, ${esc(mbDone(done))} of ${esc(mb(total))}`;
  const aria = pct !== null ? ` aria-valuenow="${pct}" aria-valuemin="0" aria-valuemax="100"` : '';
  h += `<span class="pbar overall${pct === null ? ' ind' : ''}" role="progressbar" aria-label="Overall progress"${aria}>`;
  h += pct !== null ? `<i style="width:${pct}%"></i>` : '<i></i>';
  return h + '</span>';
}

function syncControls() {
  const list = apps();
  const chosen = list.filter((a) => tickable(a) && sel.has(a.id));
  setOff(el('go'), busy || chosen.length === 0);

  const dock = el('dock-text');
  if (busy && batch) dock.innerHTML = overallHtml();
  else if (busy) dock.textContent = 'Working… you can leave this window open.';
  else if (chosen.length) {
    const size = mb(chosen.reduce((s, a) => s + (Number(a.size) > 0 ? Number(a.size) : 0), 0));
    dock.innerHTML = `<b>${chosen.length} selected</b>` + (size ? `, ${esc(size)} to download` : '');
  } else dock.textContent = 'Nothing selected';

  for (const id of ['check', 'check2']) setOff(el(id), busy || checking.has(id));

  const updates = list.filter((a) => a.status === STATUS.updateAvailable).length;
  const all = el('update-all');
  // A person who updated everything from the keyboard keeps focus in the strip.
  const lost = updates === 0 && !all.hidden && document.activeElement === all;
  all.hidden = updates === 0;
  setOff(all, busy);
  all.textContent = updates > 1 ? `Update all (${updates})` : 'Update all';
  if (lost) el('check').focus();

  const ticks = list.filter(tickable);
  const selectAll = el('select-all');
  selectAll.hidden = busy || ticks.length < 2;
  selectAll.textContent = ticks.every((a) => sel.has(a.id)) ? 'Clear selection' : 'Select all';

  el('summary').textContent = summary();
  let checked = '';
  if (stale !== null) checked = `Could not check just now: ${sentence(stale)} Showing the list from ${clock(lastChecked)}.`;
  else if (checkFailed) checked = lastChecked ? `Last check failed. Last good check ${clock(lastChecked)}` : 'Last check failed';
  else if (lastChecked) checked = `Last checked ${clock(lastChecked)}`;
  el('checked').textContent = checked;
  el('checked').classList.toggle('stale', stale !== null);
}

// ---- Reading the state ----
// The stored theme the window handed over at document start; a placeholder record keeps it,
// so a failed first read does not undo the look the page opened with.
function storedTheme() {
  const t = window.tolvane && window.tolvane.theme;
  return t === 'light' || t === 'dark' ? t : 'system';
}

// A remembered success holds only while the list agrees with it: a later read that shows the
// tool missing, outdated or unlisted drops it, so "Installed just now" never outlives the truth.
function dropStale(seq) {
  for (const [id, r] of outcome) {
    if (!r.ok || seq <= r.seq) continue;
    const a = findApp(id);
    if (!a || a.status !== STATUS.upToDate) outcome.delete(id);
  }
}

// A list of tools read without error is on screen (an empty one has nothing to keep).
function goodList() {
  return Boolean(st && !st.catalogue_error && lastChecked && apps().length > 0);
}

function placeholder(e) {
  return {
    catalogue_error: e,
    apps: [],
    settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: storedTheme() },
    install_root: '',
    version: '',
  };
}

// Resolves with { ok, rec, at }: whether the call answered, its record and when it ended.
async function load(message) {
  const seq = ++readSeq;
  reads++;
  updateBusy();
  setMsg(message);
  render();
  const first = !st;
  const wait = first ? setTimeout(() => {
    slow = !st;
    syncControls();
  }, STILL_TRYING_MS) : 0;
  let rec = null;
  let error = null;
  try {
    rec = await call('get_state', {});
    if (!rec || typeof rec !== 'object' || Array.isArray(rec)) error = 'The backend answered without a state record.';
  } catch (e) {
    error = errText(e);
  }
  clearTimeout(wait);
  slow = false;
  const at = new Date();
  reads--;
  updateBusy();
  if (error !== null) {
    setMsg(`Could not start: ${error}`);
    if (!st) st = placeholder(error);
    checkFailed = true;
    if (goodList()) stale = error;
    render();
    return { ok: false, rec: null, at };
  }
  // Reads may overlap (a settings change during a check); an older answer never replaces a newer one.
  if (seq > storedSeq) {
    storedSeq = seq;
    checkFailed = Boolean(rec.catalogue_error);
    if (checkFailed && goodList()) {
      // A list that could not be read this time does not undo the last one read: it stays, marked
      // as not current, with the new record's settings.
      st = { ...rec, catalogue_error: null, apps: st.apps };
      stale = rec.catalogue_error;
    } else {
      st = rec;
      stale = null;
      dropStale(seq);
      if (!checkFailed) lastChecked = at;
    }
  }
  render();
  setMsg('');
  return { ok: true, rec, at };
}

// ---- Install run ----
async function install(ids) {
  ids = ids.slice();
  batch = { ids, size: {}, finished: new Set() };
  for (const id of ids) {
    const a = findApp(id);
    batch.size[id] = a && Number(a.size) > 0 ? Number(a.size) : 0;
  }
  for (const id of ids) {
    phase.set(id, QUEUED);
    outcome.delete(id);
    prog.delete(id);
  }
  updateBusy();
  render();
  setMsg('Installing. Large tools can take a few minutes.');

  let results;
  try {
    const answer = await call('install', { ids });
    results = Array.isArray(answer) ? answer : [];
  } catch (e) {
    const text = errText(e);
    results = ids.map((id) => ({ id, ok: false, message: text, outcome: OUTCOME.failed }));
  }
  results = results.filter((r) => r && typeof r.id === 'string');

  for (const id of ids) {
    phase.delete(id);
    prog.delete(id);
  }
  batch = null;
  for (const r of results) remember(r);

  sel.clear();
  await load();

  const good = results.filter((r) => r.ok === true);
  let h = good.length ? `<div class="res ok">${good.map((r) => esc(r.message)).join(' ')}</div>` : '';
  for (const r of results) {
    if (r.ok === true) continue;
    const a = findApp(r.id);
    const name = a && a.name != null ? a.name : r.id;
    h += `<div class="res bad">${esc(name)}: ${esc(r.message)}</div>`;
  }
  el('msg').innerHTML = h;
  fitMsg();
}

// seq: the reads started so far; only a read started later may judge the result stale.
function remember(r) {
  outcome.set(r.id, { ok: r.ok === true, message: r.message == null ? '' : String(r.message), kind: r.outcome, seq: readSeq });
}

function nameOf(id) {
  const a = findApp(id);
  return a && a.name != null ? String(a.name) : id;
}

function onPhase(p) {
  if (!p || typeof p.id !== 'string' || typeof p.phase !== 'string') return;
  const parts = p.phase.split(' ');
  const name = parts[0];
  if (!phase.has(p.id) || !owns(WORDS, name)) return;
  if (name === PHASE.downloading && parts.length >= 3) {
    const done = Number(parts[1]);
    const total = Number(parts[2]);
    if (Number.isFinite(done) && Number.isFinite(total) && done >= 0 && total >= 0) prog.set(p.id, { done, total });
  }
  const was = phase.get(p.id);
  if (was !== name) say(`${nameOf(p.id)}: ${name === PHASE.waiting ? 'Waiting for another install' : WORDS[name]}`);
  phase.set(p.id, name);
  renderCard(p.id);
  // The tool being installed stays in view in a long list; scrolling moves no focus.
  if (was === QUEUED) {
    const li = cardOf(p.id);
    if (li) li.scrollIntoView({ block: 'nearest' });
  }
}

function onResult(r) {
  if (!r || typeof r.id !== 'string' || !phase.has(r.id)) return;
  phase.delete(r.id);
  if (batch) batch.finished.add(r.id);
  prog.delete(r.id);
  syncControls();
  sel.delete(r.id);
  remember(r);
  say(r.ok === true ? String(r.message ?? '') : `${nameOf(r.id)}: ${r.message ?? ''}`);
  renderCard(r.id);
}

// ---- Settings controls ----
function setControls(rec) {
  const s = rec.settings || {};
  el('auto').checked = s.keep_apps_updated === true;
  el('login').checked = s.start_at_login === true;
  const pickRadio = (name, value) => {
    for (const r of document.querySelectorAll(`input[type="radio"][name="${name}"]`)) r.checked = r.value === value;
  };
  pickRadio('theme', s.theme || 'system');
  applyTheme(s.theme);
  pickRadio('chan', s.channel);
  pickRadio('loc', s.install_location);
  el('locNote').textContent = rec.install_root ? `Now: ${rec.install_root}` : '';
  el('about').textContent = `Tolvane ${rec.version == null ? '' : rec.version}. The tool list is fetched each time this app opens. Every download is checked against a signed list and a checksum before it is installed, and nothing is installed until you press a button.`;
}

function radioValue(name) {
  const r = document.querySelector(`input[type="radio"][name="${name}"]:checked`);
  return r ? r.value : null;
}

async function save() {
  const theme = radioValue('theme');
  const channel = radioValue('chan');
  const loc = radioValue('loc');
  // Before the first record the groups have no selection, and a half record is never sent.
  if (!theme || !channel || !loc) return;
  const want = {
    keep_apps_updated: el('auto').checked,
    channel,
    install_location: loc,
    start_at_login: el('login').checked,
    theme,
  };
  if (st) st.settings = { ...want };
  const sent = call('set_settings', { settings: want }).then(
    () => null,
    (e) => errText(e),
  );
  applyTheme(want.theme);
  const err = await sent;
  const r = await load('Updating the tool list…');
  if (!r.ok) {
    if (err !== null) notice(err);
    return;
  }
  const got = r.rec.settings || {};
  const differs = Object.keys(want).some((k) => want[k] !== got[k] && !(k === 'start_at_login' && err !== null));
  if (differs) {
    notice('That setting could not be saved. It is shown as it is stored.');
    if (st) setControls(st);
  } else if (err !== null) {
    notice(err);
  }
}

// ---- Checks ----
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));

async function runCheck(btn, out) {
  if (isOff(btn)) return;
  const start = Date.now();
  checking.add(btn.id);
  btn.textContent = 'Checking…';
  setOff(btn, true);
  const r = await load('Checking…');
  const left = CHECK_MIN_MS - (Date.now() - start);
  if (left > 0) await sleep(left);
  checking.delete(btn.id);
  btn.textContent = 'Check for updates';
  setOff(btn, busy);
  const ready = apps().filter(tickable);
  const n = ready.length;
  const k = ready.filter((a) => sel.has(a.id)).length;
  let text;
  if (!r.ok || r.rec.catalogue_error) text = 'Could not reach the tool list. Nothing was changed.';
  else {
    text = `Checked at ${clock(r.at)}. `;
    const are = `${n} tool${n === 1 ? ' is' : 's are'} ready to install or update`;
    // Says only what is ticked: after a failed install or "Clear selection" the list may hold none.
    if (n === 0) text += 'Everything you have installed is up to date.';
    else if (k === n) text += `${are}, ticked in the list.`;
    else if (k === 0) text += `${are}; none is ticked.`;
    else text += `${are}; ${k} ${k === 1 ? 'is' : 'are'} ticked in the list.`;
  }
  if (out === el('msg')) setMsg(text);
  else announce(out, text);
  if (text.startsWith('Checked')) {
    setTimeout(() => {
      if (busy || !out.textContent.startsWith('Checked')) return;
      out.textContent = out.id === 'msg' ? '' : RESTING_CHECK;
    }, CHECK_REST_MS);
  }
}

// ---- Drawers ----
function reducedMotion() {
  return window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function later(fn) {
  if (reducedMotion()) {
    fn();
    return 0;
  }
  return setTimeout(fn, FADE_MS);
}

// The two drawers share one way in and out: shown over an inert shell with the scrim, sliding in
// on the next frame, and hidden once their fade is over. A drawer opened again within its fade
// stays: its pending hide is cancelled.
const drawers = {};

function makeDrawer(name, panel, closer, line) {
  drawers[name] = { panel, closer, line, shown: false, timer: 0 };
  return drawers[name];
}

function anyShown() {
  return Object.values(drawers).some((d) => d.shown);
}

function shown(name) {
  return drawers[name].shown;
}

// Hides whatever is no longer shown.
function settle() {
  for (const d of Object.values(drawers)) if (!d.shown) d.panel.hidden = true;
  if (!anyShown()) el('scrim').hidden = true;
}

function showDrawer(name) {
  const d = drawers[name];
  d.shown = true;
  d.line.textContent = '';
  clearTimeout(d.timer);
  d.panel.hidden = false;
  el('scrim').hidden = false;
  requestAnimationFrame(() => {
    if (!d.shown) return;
    d.panel.classList.add('open');
    el('scrim').classList.add('open');
  });
  d.closer.focus();
  setShellAway(true);
}

// The shell under an open drawer is inert. macOS 11's WebKit has no inert, so the shell is also
// hidden from assistive technology here, the scrim takes every click and the page keeps Tab
// inside the drawer itself.
function setShellAway(away) {
  el('shell').inert = away;
  setAttr(el('shell'), 'aria-hidden', away ? 'true' : null);
}

function hideDrawer(name) {
  const d = drawers[name];
  d.shown = false;
  d.panel.classList.remove('open');
  if (!anyShown()) {
    el('scrim').classList.remove('open');
    setShellAway(false);
  }
  clearTimeout(d.timer);
  d.timer = later(settle);
}

function canFocus(node) {
  // Some web views never focus a clicked button; the body then counts as nothing to return to.
  if (!node || node === document.body || node === document.documentElement) return false;
  if (!node.isConnected || typeof node.focus !== 'function' || node.disabled) return false;
  node.focus();
  return document.activeElement === node;
}

function openDrawer() {
  if (shown('settings')) return;
  opener = document.activeElement;
  el('open-settings').setAttribute('aria-expanded', 'true');
  showDrawer('settings');
}

function closeDrawer() {
  if (!shown('settings')) return;
  el('open-settings').setAttribute('aria-expanded', 'false');
  hideDrawer('settings');
  if (!canFocus(opener)) el('open-settings').focus();
}

function infoHtml(i) {
  i = i && typeof i === 'object' ? i : {};
  const notes = Array.isArray(i.notes) ? i.notes : [];
  const platforms = Array.isArray(i.platforms) ? i.platforms : [];
  const link = (u) => `<a href="${esc(u)}" data-ext rel="noopener noreferrer">${esc(String(u).replace(/^https:\/\//, ''))}</a>`;
  const fact = (label, value) => `<div class="fact"><dt>${esc(label)}</dt><dd>${value}</dd></div>`;
  let h = `<p class="info-ver">Version ${esc(i.version)} · ${esc(i.released)}</p>`;
  h += '<h3>What is in this release</h3><ul class="notes">';
  h += notes.map((n) => `<li>${esc(n)}</li>`).join('');
  h += '</ul><dl class="facts">';
  h += fact('Needs', esc(i.needs));
  h += fact('Built for', esc(platforms.join(', ')));
  if (i.site) h += fact('Website', link(i.site));
  if (i.support) h += fact('Support', link(i.support));
  return h + '</dl>';
}

// Each details button says whether the drawer it opens is open for its tool.
function markDetailsOpen(id) {
  infoId = id;
  for (const b of el('list').querySelectorAll('button.more')) b.setAttribute('aria-expanded', String(id !== null && b.dataset.id === id));
}

function openInfo(id, from) {
  const a = findApp(id);
  if (!a) return;
  const token = ++infoToken;
  infoOpener = from || document.activeElement;
  infoKey = focusedControl() || (from && from.closest('#list li.card') ? { id: from.dataset.id, part: 'more' } : null);
  markDetailsOpen(a.id);
  el('info-title').textContent = a.name == null ? '' : String(a.name);
  el('info-body').innerHTML = '<p>Loading…</p>';
  showDrawer('info');
  call('app_info', { id: a.id }).then(
    (i) => {
      if (token === infoToken) el('info-body').innerHTML = infoHtml(i);
    },
    (e) => {
      if (token === infoToken) el('info-body').innerHTML = `<p class="note bad">${esc(errText(e))}</p><p>Nothing was changed.</p>`;
    },
  );
}

function closeInfo() {
  infoToken++;
  if (!shown('info')) return;
  hideDrawer('info');
  markDetailsOpen(null);
  // A card drawn afresh meanwhile has a new button: the same control of the same tool takes focus.
  const back = infoOpener && infoOpener.isConnected ? infoOpener : infoKey && controlOf(cardOf(infoKey.id), infoKey.part);
  if (back) canFocus(back);
}

// ---- Keyboard ----
// WebKitGTK hands focus to the window once Tab passes the page's last stop (or Shift+Tab its
// first) and never gives it back until a click, so the page wraps at both ends itself. An open
// drawer is modal: Tab stays inside it.
const TAB_STOPS = 'a[href], button, input, select, textarea, [tabindex]';

function tabStops(scope) {
  return [...scope.querySelectorAll(TAB_STOPS)].filter((n) => {
    if (n.tabIndex < 0 || n.disabled || n.closest('[inert]') || n.getClientRects().length === 0) return false;
    // A radio group is one stop: its ticked radio, or its first while none is ticked.
    if (n.type === 'radio' && n.name) {
      const group = [...scope.querySelectorAll('input[type="radio"]')].filter((r) => r.name === n.name);
      return n === (group.find((r) => r.checked) || group[0]);
    }
    return getComputedStyle(n).visibility !== 'hidden';
  });
}

function sameStop(a, b) {
  return a === b || (a.type === 'radio' && b.type === 'radio' && a.name !== '' && a.name === b.name);
}

function keepTabInside(e) {
  // WebKitGTK names Shift+Tab's key "Unidentified" (the toolkit's left-tab key); its code is Tab.
  if ((e.key !== 'Tab' && e.code !== 'Tab') || e.altKey || e.ctrlKey || e.metaKey) return;
  const open = Object.values(drawers).find((d) => d.shown);
  const scope = open ? open.panel : el('shell');
  const stops = tabStops(scope);
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const at = document.activeElement;
  let to = null;
  if (!at || !scope.contains(at)) to = e.shiftKey ? last : first;
  else if (e.shiftKey && sameStop(at, first)) to = last;
  else if (!e.shiftKey && sameStop(at, last)) to = first;
  if (!to) return;
  e.preventDefault();
  to.focus();
}

// ---- Wiring ----
function bind() {
  el('list').addEventListener('change', (e) => {
    const box = e.target;
    if (!box.matches || !box.matches('input.pick')) return;
    const id = box.dataset.id;
    if (box.checked) sel.add(id);
    else sel.delete(id);
    outcome.delete(id);
    box.closest('li.card').classList.toggle('ticked', box.checked);
    syncControls();
  });
  el('list').addEventListener('focusin', (e) => {
    const li = e.target.closest('li.card');
    if (li) setRove(li, e.target.matches('button.more') ? 'more' : 'pick');
  });
  el('list').addEventListener('keydown', moveIn);
  el('list').addEventListener('click', (e) => {
    // An unavailable box stays focusable so its card can be heard, but never toggles.
    if (e.target.matches && e.target.matches('input.pick') && isOff(e.target)) {
      e.preventDefault();
      return;
    }
    const btn = e.target.closest && e.target.closest('button.more');
    if (btn) openInfo(btn.dataset.id, btn);
  });
  el('select-all').addEventListener('click', () => {
    const ticks = apps().filter(tickable);
    const all = ticks.every((a) => sel.has(a.id));
    for (const a of ticks) {
      if (all) sel.delete(a.id);
      else sel.add(a.id);
    }
    render();
  });
  el('go').addEventListener('click', () => {
    if (busy || isOff(el('go'))) return;
    const ids = apps().filter((a) => tickable(a) && sel.has(a.id)).map((a) => a.id);
    if (ids.length) install(ids);
  });
  el('update-all').addEventListener('click', () => {
    if (busy || isOff(el('update-all'))) return;
    const ids = apps().filter((a) => a.status === STATUS.updateAvailable).map((a) => a.id);
    if (ids.length) install(ids);
  });
  el('check').addEventListener('click', () => runCheck(el('check'), el('msg')));
  el('check2').addEventListener('click', () => runCheck(el('check2'), el('settings-check-msg')));
  el('open-settings').addEventListener('click', openDrawer);
  el('close-settings').addEventListener('click', closeDrawer);
  el('close-info').addEventListener('click', closeInfo);
  el('scrim').addEventListener('click', () => {
    if (shown('info')) closeInfo();
    else closeDrawer();
  });
  // WebKit never matches :focus-visible on a radio reached with an arrow key, so the page marks
  // keyboard use itself and the style sheet shows the ring from that mark.
  const root = document.documentElement;
  document.addEventListener('keydown', () => root.setAttribute('data-input', 'keys'), true);
  document.addEventListener('pointerdown', () => root.removeAttribute('data-input'), true);
  document.addEventListener('keydown', keepTabInside);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (shown('settings')) closeDrawer();
    if (shown('info')) closeInfo();
  });
  for (const id of ['auto', 'login']) el(id).addEventListener('change', save);
  for (const r of document.querySelectorAll('input[type="radio"][name="theme"], input[type="radio"][name="chan"], input[type="radio"][name="loc"]')) {
    r.addEventListener('change', save);
  }
  // Links open in the person's browser; the web view itself never leaves the page.
  const external = (e) => {
    const a = e.target.closest && e.target.closest('a[data-ext]');
    if (!a) return;
    e.preventDefault();
    if (e.type === 'click') call('open_link', { url: a.href }).catch((err) => notice(errText(err)));
  };
  document.addEventListener('click', external);
  document.addEventListener('auxclick', external);

  const bridge = window.tolvane;
  if (bridge && typeof bridge.listen === 'function') {
    try {
      bridge.listen('install-phase', onPhase);
      bridge.listen('install-result', onResult);
    } catch (e) {
      // Without events the run still ends with the install answer.
    }
  }
}

async function start() {
  makeDrawer('settings', el('drawer'), el('close-settings'), el('drawer-msg'));
  makeDrawer('info', el('info'), el('close-info'), el('info-msg'));
  bind();
  render();
  await load();
  if (autoDone || !st || st.catalogue_error || !st.settings || st.settings.keep_apps_updated !== true) return;
  autoDone = true;
  const ids = apps().filter((a) => a.status === STATUS.updateAvailable).map((a) => a.id);
  if (ids.length) await install(ids);
}

start();
