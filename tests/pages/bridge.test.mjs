// The page side of the bridge (frontend/bridge.js) in a bare script context, with a recorded
// stand-in for WebKit's message channel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const source = fs.readFileSync(
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend/bridge.js'), 'utf8');

function loadBridge() {
  const posted = [];
  const window = {
    webkit: {
      messageHandlers: {
        orbel: { postMessage: (text) => { posted.push(JSON.parse(text)); return 'null'; } },
      },
    },
  };
  const context = vm.createContext({ window, console, setTimeout, JSON, Promise, Map, Object });
  vm.runInContext(source, context);
  return { orbel: window.orbel, deliver: window.__orbelDeliver, posted };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 5));

test('an event sent before anything listens reaches the first listener once', async () => {
  const { orbel, deliver, posted } = loadBridge();
  deliver('event', { event: 'choose:files', payload: null });
  deliver('event', { event: 'state:changed', payload: 1 });
  deliver('event', { event: 'state:changed', payload: 2 });

  const heard = [];
  orbel.listen('state:changed', (event) => heard.push(['first', event.payload]));
  orbel.listen('state:changed', (event) => heard.push(['second', event.payload]));
  assert.deepEqual(heard, [], 'handed over only after the caller has finished setting up');
  await tick();
  assert.deepEqual(heard, [['first', 2], ['second', 2]], 'the latest one, once, to every listener');

  orbel.listen('choose:files', () => heard.push(['choose']));
  await tick();
  assert.deepEqual(heard.slice(2), [['choose']]);

  // Nothing is handed over twice, and later events go straight to the listeners.
  orbel.listen('choose:files', () => heard.push(['late']));
  deliver('event', { event: 'state:changed', payload: 3 });
  await tick();
  assert.deepEqual(heard.slice(3), [['first', 3], ['second', 3]]);
  assert.deepEqual(posted.map((m) => m.event), ['state:changed', 'choose:files']);
});
