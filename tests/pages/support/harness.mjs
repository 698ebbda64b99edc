// Page-test harness: Debian's headless Chromium driven by playwright-core, the pages served as
// the application serves them (same bytes, same Content-Security-Policy header) over loopback,
// a scripted stand-in for the back-end bridge and a controllable clock.
//
// Environment (set by the CTest entries):
//   ORLO_NODE_MODULES   node_modules folder that `npm ci` filled from tests/pages/package-lock.json
//   ORLO_ASSET_SERVER   the test-only program that serves the compiled-in pages on 127.0.0.1 with
//                       the shell's headers and prints its base URL
//   ORLO_CHROMIUM       the browser (default /usr/bin/chromium)

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';

const modules = process.env.ORLO_NODE_MODULES;
if (!modules) throw new Error('ORLO_NODE_MODULES is not set: run the page tests through ctest');
const require = createRequire(path.join(modules, 'noop.js'));
const { chromium } = require('playwright-core');

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.ORLO_CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_FLAGS,
    // The browser comes from Debian; playwright must never look for one of its own.
    env: { ...process.env, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
  });
}

// Starts the asset server; it prints its base URL as its first line and serves until killed.
export async function startAssetServer() {
  const program = process.env.ORLO_ASSET_SERVER;
  if (!program) throw new Error('ORLO_ASSET_SERVER is not set: run the page tests through ctest');
  const child = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const baseUrl = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`asset server exited with ${code}`)));
    lines.once('line', resolve);
  });
  return {
    baseUrl: baseUrl.trim().replace(/\/$/, ''),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// The stand-in for the shell's page-side API object. It records every invoke, answers from a
// table of scripted replies, and lets the test deliver events the way the shell does (an event
// object whose `payload` is the JSON payload), one at a time on the page's script thread.
function installBridge() {
  const listeners = new Map();
  const replies = new Map();
  const calls = [];
  window.__bridge = {
    calls,
    reply(command, outcome) { replies.set(command, outcome); },
    emit(name, payload) {
      for (const handler of listeners.get(name) || []) handler({ event: name, payload });
    },
    listening(name) { return (listeners.get(name) || []).length; },
    violations: [],
  };
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__bridge.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
  window.orlo = {
    invoke(command, args = {}) {
      calls.push({ command, args });
      const outcome = replies.get(command);
      if (outcome && 'error' in outcome) return Promise.reject(outcome.error);
      return Promise.resolve(outcome ? outcome.value : null);
    },
    listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      });
    },
  };
}

// One page of the application, opened from the asset server with the bridge stand-in and, when
// asked, playwright's fake clock installed before the page's scripts run. A null path opens
// nothing yet (the test navigates itself).
export async function openPage(browser, server, pagePath, { clock = false, viewport, timezoneId, time } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 340, height: 120 }, timezoneId });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    // The browser asks every site for a favicon, which the application has none of.
    if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) errors.push(message.text());
  });
  const start = time || new Date('2026-01-05T09:00:00Z');
  if (clock) await page.clock.install({ time: start });
  await page.addInitScript(installBridge);
  const response = pagePath === null ? null : await page.goto(`${server.baseUrl}/${pagePath}`);
  // From here on the page's time moves only when the test moves it.
  if (clock) await page.clock.pauseAt(new Date(start.getTime() + 60_000));
  const view = {
    page,
    context,
    errors,
    response,
    closed: false,
    emit: (name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]),
    close: () => {
      view.closed = true;
      return context.close();
    },
  };
  return view;
}

// Polls `probe` in the page until it returns a truthy value, for at most `timeoutMs`.
export async function waitInPage(page, probe, arg, timeoutMs = 10000) {
  const handle = await page.waitForFunction(probe, arg, { timeout: timeoutMs, polling: 20 });
  return handle.jsonValue();
}
