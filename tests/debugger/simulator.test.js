// The debugger in the simulator program itself, on a private X server: an
// editor attaches, breaks the game, and while it is held the window
// repaints what another window covered, and the GUI thread and the
// debugger thread stay nearly idle.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const SIMULATOR = process.env.QV_SIMULATOR;
const GAME = path.join(process.env.QV_DEBUG_GAMES, 'steps.qvx');
const SOURCE = path.join(__dirname, 'games', 'steps') + path.sep;

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function connectWhenListening(port, milliseconds) {
  const end = Date.now() + milliseconds;
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    if (Date.now() > end) throw new Error('the simulator did not listen');
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// CPU ticks (user + system) of each of the process's threads, by name.
function threadTicks(pid) {
  const ticks = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const name = tid === String(pid) ? 'gui' : fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
    ticks[name] = (ticks[name] || 0) + Number(fields[11]) + Number(fields[12]);
  }
  return ticks;
}

function withTimeout(promise, milliseconds, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what}`)), milliseconds); }),
  ]);
}

test('held at a breakpoint in the simulator, the window repaints and the GUI and debugger threads stay idle', { timeout: 120000 }, async () => {
  const port = await freePort();
  // The settings of a simulator that has run before: no first-run box.
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'qvdebug-config-'));
  fs.writeFileSync(path.join(config, 'com.torvex.Quorvane Simulator.ini'), 'ShowPerfWarning=0\nShowElist=0\n');
  const child = spawn(SIMULATOR, [GAME], {
    env: { ...process.env, QV_TEST_DEBUGGER_PORT: String(port), QUORVANE_SDK_PATH: process.env.QV_BUILT_SDK_DIR,
           XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await connectWhenListening(port, 60000);
    const client = new DebugClient('node', '', 'quorvane');
    await client.start(port);
    await client.initializeRequest({ adapterID: 'quorvane' });
    const initialized = withTimeout(client.waitForEvent('initialized'), 10000, 'initialized');
    const launched = client.launchRequest({ gamePath: GAME, sourcePath: SOURCE });
    await initialized;
    await client.setBreakpointsRequest({ source: { path: SOURCE + 'main.lua' }, breakpoints: [{ line: 11 }] });
    const stop = withTimeout(client.waitForEvent('stopped'), 30000, 'stop');
    await client.configurationDoneRequest();
    await launched;
    assert.strictEqual((await stop).body.reason, 'breakpoint');

    // Covered and uncovered while held, the window shows its screen again.
    const check = spawnSync(process.env.QV_EXPOSE_CHECK, [String(child.pid), '20000'], { encoding: 'utf8' });
    assert.strictEqual(check.status, 0, `the held window did not repaint: ${check.stdout}${check.stderr}`);

    const hz = 100;  // the kernel's clock ticks per second on Linux
    const before = threadTicks(child.pid);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const after = threadTicks(child.pid);
    const used = (name) => (after[name] - before[name]) / hz;
    assert.ok(used('gui') < 0.05, `GUI thread used ${used('gui')} s of a held second`);
    assert.ok(used('Debugger Thread') < 0.05, `debugger thread used ${used('Debugger Thread')} s`);

    const continued = withTimeout(client.waitForEvent('continued'), 10000, 'continued');
    await client.setBreakpointsRequest({ source: { path: SOURCE + 'main.lua' }, breakpoints: [] });
    await client.continueRequest({ threadId: 0 });
    await continued;
    const terminated = withTimeout(client.waitForEvent('terminated'), 30000, 'terminated');
    child.kill('SIGTERM');
    await terminated;
  } finally {
    child.kill('SIGTERM');
    await ended;
  }
});
