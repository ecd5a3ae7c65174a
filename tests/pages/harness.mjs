// Loads a page of frontend/ in headless Chromium with a stub of the native bridge that records
// every invoke and answers from a table the test provides.
import { chromium } from 'playwright-core';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Module scripts load from file:// pages only with this.
  '--allow-file-access-from-files',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: chromiumFlags,
  });
}

// The stub stands in for window.orbel before any page script runs. `answers` maps a command name
// to the JSON value it returns (or to {reject: "text"} for a rejected call). Tests read the calls
// from window.__calls and fire events with window.__emit(event, payload).
function installStub(answers) {
  window.__calls = [];
  window.__listeners = {};
  window.__answers = answers;
  window.__dropHandlers = [];
  window.__emit = (event, payload) => {
    for (const cb of window.__listeners[event] || []) cb({ event, payload });
  };
  window.__dropFiles = (paths) => {
    for (const cb of window.__dropHandlers) cb(paths);
  };
  window.orbel = {
    invoke(command, args = {}) {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = window.__answers[command];
      if (answer && typeof answer === 'object' && 'reject' in answer) {
        return Promise.reject(answer.reject);
      }
      return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
    },
    listen(event, cb) {
      (window.__listeners[event] ||= []).push(cb);
      return () => {};
    },
    dialog: {
      open(options) {
        window.__calls.push({ command: 'dialog.open', args: options || {} });
        return Promise.resolve(window.__answers['dialog.open'] ?? null);
      },
    },
    onFileDrop(cb) {
      window.__dropHandlers.push(cb);
    },
  };
}

// Opens frontend/<page> with the stub installed; returns {browser, page}.
export async function openPage(pageFile, answers = {}, viewport = { width: 900, height: 700 }) {
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport });
  await page.addInitScript(installStub, answers);
  await page.goto('file://' + path.join(root, 'frontend', pageFile));
  return { browser, page };
}

export async function calls(page) {
  return page.evaluate(() => window.__calls);
}
