// What the editor-side tests share: the headless host on a free port, a
// client attached to it, and event waits with a time limit.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const HOST = process.env.QV_DEBUG_HOST;
const GAMES = process.env.QV_DEBUG_GAMES;
const SDK = process.env.QV_BUILT_SDK_DIR;
const SOURCES = path.join(__dirname, 'games');

// Starts the host on a free port with the game running.
function startHost(game, extraEnv = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qvdebug-'));
  const child = spawn(HOST, game ? [game] : [], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
           XDG_DATA_HOME: path.join(home, 'data'), QUORVANE_SDK_PATH: SDK,
           QV_TEST_DEBUGGER_PORT: '0', SDL_AUDIODRIVER: 'dummy', ...extraEnv },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const port = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk.toString();
      const found = /listening (\d+)/.exec(output);
      if (found) resolve(Number(found[1]));
      if (/not listening/.test(output)) reject(new Error('the debugger did not listen'));
    });
    child.on('exit', () => reject(new Error('the host ended early:\n' + output)));
  });
  return { child, port, ended, output: () => output, home };
}

async function attach(port) {
  const client = new DebugClient('node', '', 'quorvane');
  client.defaultTimeout = 10000;
  await client.start(port);
  return client;
}

// The client's event waits have no time limit over a socket: these give
// one. The next event of the type, or an error after the time.
function nextEvent(client, name, milliseconds = 10000) {
  let timer;
  return Promise.race([
    client.waitForEvent(name).finally(() => clearTimeout(timer)),
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`no '${name}' event after ${milliseconds} ms`)), milliseconds);
    }),
  ]);
}

function stopped(client, milliseconds = 10000) { return nextEvent(client, 'stopped', milliseconds); }

// Resolves with true when the event comes within the time, else false.
function comes(client, name, milliseconds) {
  return nextEvent(client, name, milliseconds).then(() => true, () => false);
}

module.exports = { GAMES, SDK, SOURCES, startHost, attach, nextEvent, stopped, comes };
