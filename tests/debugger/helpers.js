// What the editor-side tests share: the headless host on a free port, a
// client attached to it, and waits for what the host and the adapter say.
// Every wait ends on an event (an adapter event, a line the host prints, a
// frame the host reports as done); the time limits only turn a missing
// event into a failure instead of a hang.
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
// Long enough for a sanitizer build on a machine busy with other work.
const LIMIT = 30000;

function timeLimit(milliseconds, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} after ${milliseconds} ms`)), milliseconds);
    // A limit still running keeps no test process alive.
    timer.unref();
  });
  return { expired, clear: () => clearTimeout(timer) };
}

// Hosts still running when the test process ends (a case that timed
// out) end with it.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

// Starts the host on a free port with the game running.
function startHost(game, extraEnv = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qvdebug-'));
  // As on a machine without a desktop, whatever the terminal has: no
  // display and no session bus for the host's libraries to reach.
  const env = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
  const child = spawn(HOST, game ? [game] : [], {
    env: { ...env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
           XDG_DATA_HOME: path.join(home, 'data'), QUORVANE_SDK_PATH: SDK,
           QV_TEST_DEBUGGER_PORT: '0', SDL_AUDIODRIVER: 'dummy', ...extraEnv },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  running.add(child);
  // A host that has ended refuses further frame requests; that is not an error.
  child.stdin.on('error', () => {});
  let output = '';
  let exited = null;
  const watchers = new Set();
  const recheck = () => { for (const watch of [...watchers]) watch(); };
  child.stdout.on('data', (chunk) => {
    output += chunk.toString();
    recheck();
  });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => {
    running.delete(child);
    exited = { code, signal };
    recheck();
    resolve(exited);
  }));
  const port = new Promise((resolve, reject) => {
    child.stdout.on('data', () => {
      const found = /listening (\d+)/.exec(output);
      if (found) resolve(Number(found[1]));
      if (/not listening/.test(output)) reject(new Error('the debugger did not listen'));
    });
    child.on('exit', () => reject(new Error('the host ended early:\n' + output)));
  });

  // Resolves with what `check` finds in the output (a value other than
  // null/undefined/false), once it finds it.
  function waitForOutput(check, what, milliseconds = LIMIT) {
    const limit = timeLimit(milliseconds, `the host did not print ${what}`);
    const found = new Promise((resolve, reject) => {
      const watch = () => {
        const value = check(output);
        if (value !== null && value !== undefined && value !== false) {
          watchers.delete(watch);
          resolve(value);
        } else if (exited) {
          watchers.delete(watch);
          reject(new Error(`the host ended before it printed ${what}:\n${output}`));
        }
      };
      watchers.add(watch);
      watch();
    });
    return Promise.race([found, limit.expired]).finally(limit.clear);
  }

  // The first line matching `pattern` printed at or after `from` (an
  // offset into the output): [match, end offset].
  function line(pattern, from = 0, milliseconds = LIMIT) {
    const re = new RegExp(pattern.source, 'm');
    return waitForOutput((text) => {
      const found = re.exec(text.slice(from));
      return found ? { match: found, end: from + found.index + found[0].length } : null;
    }, String(pattern), milliseconds);
  }

  // Where the first stop after `from` held the game ("main.lua:11").
  async function heldAt(from) {
    return (await line(/^held at (\S+)\n/, from)).match[1];
  }

  // Resolves once a whole frame that started after the call has run.
  let frameToken = 0;
  function nextFrame(milliseconds = LIMIT) {
    const token = ++frameToken;
    child.stdin.write(`frame ${token}\n`);
    return waitForOutput((text) => [...text.matchAll(/^frame done (\d+)$/gm)].some((m) => Number(m[1]) >= token),
                         `a frame done after request ${token}`, milliseconds);
  }

  // Ends the host, by force if it does not end on its quit signal.
  async function stop() {
    if (exited) return exited;
    child.kill('SIGTERM');
    const limit = timeLimit(LIMIT, 'the host did not end');
    try {
      return await Promise.race([ended, limit.expired]);
    } catch (error) {
      child.kill('SIGKILL');
      return ended;
    } finally {
      limit.clear();
    }
  }

  return { child, port, ended, output: () => output, home, line, heldAt, nextFrame, stop };
}

// A client whose requests fail when no answer comes (over a socket the
// library waits for answers without a limit).
async function attach(port) {
  const client = new DebugClient('node', '', 'quorvane');
  client.defaultTimeout = LIMIT;
  const send = client.send.bind(client);
  client.send = (command, args) => {
    const limit = timeLimit(LIMIT, `no answer to '${command}'`);
    return Promise.race([send(command, args), limit.expired]).finally(limit.clear);
  };
  await client.start(port);
  return client;
}

// The client's event waits have no time limit over a socket: these give
// one. The next event of the type, or an error after the time.
function nextEvent(client, name, milliseconds = LIMIT) {
  const limit = timeLimit(milliseconds, `no '${name}' event`);
  return Promise.race([client.waitForEvent(name), limit.expired]).finally(limit.clear);
}

function stopped(client, milliseconds = LIMIT) { return nextEvent(client, 'stopped', milliseconds); }

// Resolves once the game has run a whole frame after the call without
// being held; fails at once when a stop comes first.
function runsOn(client, host) {
  let listener;
  const stop = new Promise((_, reject) => {
    listener = (event) => reject(new Error(`the game stopped (${JSON.stringify(event.body)}) where it should run on`));
    client.once('stopped', listener);
  });
  return Promise.race([host.nextFrame(), stop]).finally(() => client.removeListener('stopped', listener));
}

// Every event of the type from now on, in a list that grows.
function record(client, name) {
  const events = [];
  const listener = (event) => events.push(event);
  client.on(name, listener);
  events.stop = () => client.removeListener(name, listener);
  return events;
}

module.exports = { GAMES, SDK, SOURCES, LIMIT, startHost, attach, nextEvent, stopped, runsOn, record };
