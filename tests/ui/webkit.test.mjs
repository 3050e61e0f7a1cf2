// The page in the app's own engine: what only WebKit shows. Runs the WebKitGTK probe (built
// with the project, path in TOLVANE_WEBKIT_PROBE) on the display webkit_test.sh started, and
// checks what it measured. Screenshots go to test-artifacts/ui/webkit-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { artifactsDir, uiDir } from './harness.mjs';

const probe = process.env.TOLVANE_WEBKIT_PROBE;
const scripts = path.join(path.dirname(uiDir), 'tests', 'ui', 'webkit');
const skip = !probe || !process.env.DISPLAY ? 'needs the WebKit probe and a display (run through webkit_test.sh)' : false;

function run(look, scenario) {
  const args = [uiDir, artifactsDir, look, path.join(scripts, 'bridge.js'), path.join(scripts, scenario)];
  return new Promise((resolve, reject) => {
    execFile(probe, args, { timeout: 60000 }, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${scenario}: ${error.message}\n${stderr}`));
        return;
      }
      const result = JSON.parse(stdout.trim().split('\n').pop());
      if (result.error) reject(new Error(`${scenario}: ${result.error}\n${stderr}`));
      else resolve(result);
    });
  });
}

for (const look of ['dark', 'light']) {
  test(`${look}: a radio row reached with an arrow key shows its focus ring in WebKit`, { skip }, async () => {
    const r = await run(look, 'radio_ring.js');
    assert.equal(r.focused, 'chan:early', 'the arrow key moved focus to the next radio');
    assert.equal(r.checked, true);
    // WebKit does not match :focus-visible here; the ring must show all the same.
    assert.equal(r.ring, 'solid 2px', `ring ${r.ring} (:focus-visible ${r.focusVisible})`);
  });

  test(`${look}: the drawer's check line keeps every setting below it in place in WebKit`, { skip }, async () => {
    const r = await run(look, 'drawer_check_line.js');
    const tops = Object.values(r.tops);
    assert.equal(new Set(tops).size, 1, `rows below the check line moved: ${JSON.stringify(r)}`);
  });
}

test('Tab and Shift+Tab wrap at both ends of the page and of an open drawer in WebKit', { skip }, async () => {
  const r = await run('dark', 'keyboard_wrap.js');
  assert.deepEqual(r.steps, [
    'Tab → open-settings',
    'shift+Tab → go',
    'Tab → open-settings',
    'Return → close-settings',
    'drawer → close-settings',
    'shift+Tab → Nessel',
    'Tab → close-settings',
    'Tab → check2',
    'Escape → open-settings',
  ]);
});
