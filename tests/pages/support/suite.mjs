// The shared frame of a page-test file: the asset server and the browser, started before the
// file's first test and stopped after its last, and the page a test opened, checked and closed
// after that test.
//
//   const suite = usePageSuite('main');
//   test('…', async () => { const win = await suite.open('overlay.html', { clock: true }); … });
//   test('…', async () => { const win = await suite.openMain({ get_history: { value: [] } }, { time }); … });
//
// After each test the page it opened (the last one, when it opened several) must have logged no
// errors and met no content-security violation; set ORLO_PAGE_SHOTS to a folder to keep a
// picture of its last state there, named after the file's `name` and the test.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';

import { launchBrowser, openPage, startAssetServer } from './harness.mjs';

async function checkAndClose(view, shot) {
  if (!view || view.closed) return;
  try {
    if (shot) await view.page.screenshot(shot);
    assert.deepEqual(view.errors, [], 'the page logged errors');
    assert.deepEqual(await view.page.evaluate(() => window.__bridge.violations), [], 'content-security violations');
  } finally {
    await view.close();
  }
}

// `fullPage`: the pictures show the whole page, not only the viewport.
export function usePageSuite(name, { fullPage = false } = {}) {
  let current = null;  // the page of the running test
  const kept = [];     // pages kept for the whole file
  let starting = null;
  // Starts the server and the browser once, whichever hook or test asks first.
  const start = () => {
    starting ??= (async () => {
      suite.server = await startAssetServer();
      suite.browser = await launchBrowser();
    })();
    return starting;
  };
  const suite = {
    browser: null,
    server: null,

    // Opens a page for the running test (see openPage in harness.mjs); a page the test opened
    // before is checked and closed first.
    async open(pagePath, options) {
      await start();
      const previous = current;
      current = null;
      await checkAndClose(previous);
      current = await openPage(suite.browser, suite.server, pagePath, options);
      return current;
    },

    // Opens the main window's page (index.html) for the running test, with the bridge's
    // `replies` in place before its scripts run and the page's clock held a minute after `time`.
    // `prepare(view)` adds what a file needs before the page loads (more init scripts, routes).
    async openMain(replies, { time, viewport = { width: 920, height: 660 }, prepare } = {}) {
      const view = await suite.open(null, { clock: true, time, timezoneId: 'Europe/Istanbul', viewport });
      await view.page.addInitScript((entries) => {
        for (const [command, outcome] of Object.entries(entries)) window.__bridge.reply(command, outcome);
      }, replies);
      if (prepare) await prepare(view);
      await view.page.goto(`${suite.server.baseUrl}/index.html`);
      await view.page.clock.pauseAt(new Date(time.getTime() + 60_000));
      return view;
    },

    // Opens a page that every test of the file shares; it is checked after each test and
    // closed after the last.
    async openKept(pagePath, options) {
      await start();
      const view = await openPage(suite.browser, suite.server, pagePath, options);
      kept.push(view);
      return view;
    },
  };

  before(start);

  afterEach(async (t) => {
    const view = current;
    current = null;
    const shots = process.env.ORLO_PAGE_SHOTS;
    let shot = null;
    if (shots && view && !view.closed) {
      fs.mkdirSync(shots, { recursive: true });
      const testName = t.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80);
      shot = { path: path.join(shots, `${name}-${testName}.png`), fullPage };
    }
    await checkAndClose(view, shot);
    for (const page of kept) {
      assert.deepEqual(page.errors, [], 'the page logged errors');
      assert.deepEqual(await page.page.evaluate(() => window.__bridge.violations), [], 'content-security violations');
    }
  });

  after(async () => {
    await starting;
    for (const page of kept) if (!page.closed) await page.close();
    await current?.close();
    await suite.browser?.close();
    await suite.server?.stop();
  });

  return suite;
}
