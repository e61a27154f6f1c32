// The debug adapter as an editor sees it: a DebugClient attached over TCP
// to the headless simulator host, which runs a small Lua game.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { GAMES, SDK, SOURCES, startHost, attach, nextEvent, stopped, runsOn, record } = require('./helpers');

const STEPS_GAME = path.join(GAMES, 'steps.qvx');
const OTHER_GAME = path.join(GAMES, 'other.qvx');
const STEPS_SOURCE = path.join(SOURCES, 'steps') + path.sep;
const MAIN_LUA = path.join(STEPS_SOURCE, 'main.lua');
const COROUTINES_GAME = path.join(GAMES, 'coroutines.qvx');
const COROUTINES_SOURCE = path.join(SOURCES, 'coroutines') + path.sep;
const C_GAME_LIBRARY = process.env.QV_DEBUG_C_GAME_LIBRARY;

// initialize, launch with the fixture's folders, breakpoints, done.
async function launch(client, { breakpoints = [], functions = null, filters = null,
                                game = STEPS_GAME, source = STEPS_SOURCE } = {}) {
  const initialized = nextEvent(client, 'initialized');
  await client.initializeRequest({ adapterID: 'quorvane', linesStartAt1: true, columnsStartAt1: true });
  const launched = client.launchRequest({ gamePath: game, sourcePath: source, sdkPath: SDK });
  await initialized;
  const answer = await client.setBreakpointsRequest({
    source: { path: path.join(source, 'main.lua') }, breakpoints: breakpoints.map((line) => ({ line })),
  });
  if (functions) await client.setFunctionBreakpointsRequest({ breakpoints: functions.map((name) => ({ name })) });
  if (filters) await client.setExceptionBreakpointsRequest({ filters });
  const processEvent = nextEvent(client, 'process');
  // The first stop can come before the answers are read.
  const firstStop = stopped(client).catch(() => null);
  await client.configurationDoneRequest();
  await launched;
  return { breakpoints: answer.body.breakpoints, process: await processEvent, firstStop };
}

// Each case runs against a host of its own, ended when the case ends
// however it ends: a case that fails with the game held leaves nothing
// behind for the next one.
function hostTest(name, body, { game = STEPS_GAME, env = {} } = {}) {
  test(name, { timeout: 90000 }, async () => {
    const host = startHost(game, { QV_DEBUG_OTHER_GAME: OTHER_GAME, ...env });
    const clients = [];
    try {
      const port = await host.port;
      const connect = async () => {
        const client = await attach(port);
        clients.push(client);
        return client;
      };
      await body({ host, connect });
    } finally {
      // (closing the socket is a disconnect the host always sees; the
      // client's own stop waits for an answer without a limit)
      for (const client of clients) client.stopAdapter();
      await host.stop();
    }
  });
}

describe('debug adapter', () => {
  hostTest('initialize answers the capabilities and the two exception filters', async ({ connect }) => {
    const client = await connect();
    const answer = await client.initializeRequest({ adapterID: 'quorvane' });
    const body = answer.body;
    assert.deepStrictEqual(body.exceptionBreakpointFilters, [
      { filter: 'uncaught', label: 'Lua Uncaught Exceptions', default: true },
      { filter: 'warnings', label: 'Lua Warnings', description: 'Lua warn() Function', default: false },
    ]);
    assert.deepStrictEqual(body.completionTriggerCharacters, ['.', ':', ' ']);
    assert.deepStrictEqual(body.supportedChecksumAlgorithms, ['MD5', 'SHA1', 'SHA256', 'timestamp']);
    const on = Object.keys(body).filter((key) => body[key] === true).sort();
    assert.deepStrictEqual(on, [
      'supportTerminateDebuggee', 'supportsClipboardContext', 'supportsCompletionsRequest',
      'supportsConditionalBreakpoints', 'supportsConfigurationDoneRequest', 'supportsEvaluateForHovers',
      'supportsExceptionFilterOptions', 'supportsFunctionBreakpoints', 'supportsLogPoints',
      'supportsSetVariable', 'supportsValueFormattingOptions',
    ]);
    assert.strictEqual(Object.keys(body).length, 38);
  });

  hostTest('unknown requests get the unhandled answer', async ({ connect }) => {
    const client = await connect();
    for (const command of ['Initialize', 'cancel']) {
      await assert.rejects(client.customRequest(command, {}), { message: `Unhandled message: ${command}` });
    }
    const threads = await client.threadsRequest();
    assert.deepStrictEqual(threads.body.threads, [{ id: 0, name: 'Main Thread' }]);
  });

  hostTest('a breakpoint stops with the id it was answered with; continue sends continued', async ({ connect }) => {
    const client = await connect();
    const { breakpoints, process, firstStop } = await launch(client, { breakpoints: [11] });
    assert.strictEqual(process.body.startMethod, 'launch');
    assert.strictEqual(process.body.isLocalProcess, true);
    assert.strictEqual(breakpoints.length, 1);
    assert.strictEqual(breakpoints[0].verified, true);
    assert.deepStrictEqual(breakpoints[0].source, { name: 'main.lua', path: MAIN_LUA });
    const stop = await firstStop;
    assert.strictEqual(stop.body.reason, 'breakpoint');
    assert.deepStrictEqual(stop.body.hitBreakpointIds, [breakpoints[0].id]);
    assert.strictEqual(stop.body.threadId, 0);

    // Held: continue releases it and says so; the breakpoint hits again.
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
    const continuedEvents = record(client, 'continued');
    const continued = nextEvent(client, 'continued');
    await client.continueRequest({ threadId: 0 });
    assert.strictEqual((await continued).body.allThreadsContinued, true);
    // Running: continue answers and sends no continued. The pause after it
    // is answered on the same thread once the continue is done with, so a
    // continued it sent would have come before the pause's answer.
    await client.continueRequest({ threadId: 0 });
    await client.pauseRequest({ threadId: 0 });
    assert.strictEqual(continuedEvents.length, 1);
    await client.disconnectRequest({});
  });

  hostTest('pause stops with reason pause and no hit ids', async ({ connect }) => {
    const client = await connect();
    await launch(client);
    const stop = stopped(client);
    await client.pauseRequest({ threadId: 0 });
    const body = (await stop).body;
    assert.strictEqual(body.reason, 'pause');
    assert.strictEqual(body.hitBreakpointIds, undefined);
    await client.disconnectRequest({});
  });

  // From a breakpoint on one line, one step: where the game is held next
  // (null: it runs on without stopping).
  const stepCases = [
    { from: 11, step: 'nextRequest', to: 12, what: 'next over a Lua call' },
    { from: 11, step: 'stepInRequest', to: 5, what: 'step in to a Lua function' },
    { from: 10, step: 'stepInRequest', to: 11, what: 'step in on a line without a call' },
    { from: 12, step: 'stepInRequest', to: null, what: 'step in to a C function' },
    { from: 13, step: 'nextRequest', to: 13, what: 'next on the last line stops at the return' },
    { from: 5, step: 'stepOutRequest', to: 12, what: 'step out of a Lua function' },
  ];
  hostTest('steps stop where they should', async ({ host, connect }) => {
    const client = await connect();
    await launch(client);
    for (const c of stepCases) {
      let from = host.output().length;
      const first = stopped(client);
      await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: c.from }] });
      assert.strictEqual((await first).body.reason, 'breakpoint', c.what);
      assert.strictEqual(await host.heldAt(from), `main.lua:${c.from}`, c.what);
      await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
      from = host.output().length;
      if (c.to === null) {
        await client[c.step]({ threadId: 0 });
        await runsOn(client, host);
        continue;
      }
      const next = stopped(client);
      await client[c.step]({ threadId: 0 });
      const body = (await next).body;
      assert.strictEqual(body.reason, 'pause', c.what);
      assert.strictEqual(body.hitBreakpointIds, undefined, c.what);
      assert.strictEqual(await host.heldAt(from), `main.lua:${c.to}`, c.what);
      await client.continueRequest({ threadId: 0 });
    }
    await client.disconnectRequest({});
  });

  hostTest('a coroutine made before a breakpoint was set stops at it', async ({ host, connect }) => {
    const client = await connect();
    // No breakpoint yet: the game makes its coroutine as it loads and runs
    // it every frame without a hook.
    const { firstStop } = await launch(client, { game: COROUTINES_GAME, source: COROUTINES_SOURCE });
    await runsOn(client, host);
    const stop = stopped(client);
    const from = host.output().length;
    // (a line that never runs first: the stop names the one hit)
    const answer = await client.setBreakpointsRequest({
      source: { path: path.join(COROUTINES_SOURCE, 'main.lua') }, breakpoints: [{ line: 2 }, { line: 5 }],
    });
    const body = (await stop).body;
    assert.strictEqual(body.reason, 'breakpoint');
    assert.deepStrictEqual(body.hitBreakpointIds, [answer.body.breakpoints[1].id]);
    assert.strictEqual(await firstStop, await stop, 'the first stop is the breakpoint\'s');
    assert.strictEqual(await host.heldAt(from), 'main.lua:5');
    // Cleared, the coroutine runs on without stopping.
    await client.setBreakpointsRequest({ source: { path: path.join(COROUTINES_SOURCE, 'main.lua') }, breakpoints: [] });
    await client.continueRequest({ threadId: 0 });
    await runsOn(client, host);
    await client.disconnectRequest({});
  });

  hostTest('a function breakpoint on a Lua function stops; on a C function it does not', async ({ host, connect }) => {
    const client = await connect();
    const { firstStop } = await launch(client, { functions: ['format'] });
    await runsOn(client, host);
    const later = stopped(client);
    const answer = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'add' }] });
    assert.strictEqual(answer.body.breakpoints[0].verified, false);
    const stop = (await later).body;
    assert.strictEqual(stop.reason, 'function breakpoint');
    assert.deepStrictEqual(stop.hitBreakpointIds, [answer.body.breakpoints[0].id]);
    assert.strictEqual((await firstStop).body, stop, 'the first stop is the function breakpoint\'s');
    await client.disconnectRequest({});
  });

  hostTest('a second editor takes over; the first one\'s socket closes', async ({ connect }) => {
    const first = await connect();
    const { firstStop } = await launch(first, { breakpoints: [11] });
    assert.ok(await firstStop);
    const closed = new Promise((resolve) => first._socket.once('close', resolve));
    const second = await connect();
    const answer = await second.initializeRequest({ adapterID: 'quorvane' });
    assert.strictEqual(answer.success, true);
    const threads = await second.threadsRequest();
    assert.strictEqual(threads.body.threads.length, 1);
    await closed;
  });

  hostTest('warnings stop only with their filter, for the game\'s own warn', async ({ connect }) => {
    const client = await connect();
    const initialized = nextEvent(client, 'initialized');
    await client.initializeRequest({ adapterID: 'quorvane' });
    const launched = client.launchRequest({ gamePath: STEPS_GAME, sourcePath: STEPS_SOURCE });
    await initialized;
    const filters = await client.setExceptionBreakpointsRequest({ filters: ['warnings'] });
    const warned = nextEvent(client, 'output');
    const stop = stopped(client);
    await client.configurationDoneRequest();
    await launched;
    assert.deepStrictEqual((await warned).body, { category: 'stdout', output: 'from the game\n' });
    const body = (await stop).body;
    assert.strictEqual(body.reason, 'pause');
    assert.deepStrictEqual(body.hitBreakpointIds, [filters.body.breakpoints[0].id]);
    await client.disconnectRequest({});
  });

  hostTest('an editor that goes away lets a held game go; the next one finds it running', async ({ connect }) => {
    const first = await connect();
    const { firstStop } = await launch(first, { breakpoints: [17] });
    assert.ok(await firstStop);
    first._socket.destroy();
    const second = await connect();
    const { firstStop: again } = await launch(second, { breakpoints: [18] });
    assert.strictEqual((await again).body.reason, 'breakpoint');
    await second.disconnectRequest({});
  });

  hostTest('disconnect with terminateDebuggee leaves the game for the launcher', async ({ host, connect }) => {
    const client = await connect();
    await launch(client);
    const from = host.output().length;
    await client.disconnectRequest({ terminateDebuggee: true });
    await host.line(/^loaded .*Launcher\.qvx/, from);
  });

  // (the game that replaces it runs its update every frame, on a line a
  // breakpoint set for the old game's file would name)
  hostTest('another game replacing the debugged one sends exited and ends debugging', async ({ host, connect }) => {
    const client = await connect();
    await launch(client);
    const exited = nextEvent(client, 'exited');
    host.child.kill('SIGUSR1');
    assert.strictEqual((await exited).body.exitCode, 0);
    // Debugging has ended: a breakpoint no longer stops.
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: 20 }] });
    await runsOn(client, host);
    await client.disconnectRequest({});
  }, { env: { QV_DEBUG_OTHER_GAME: COROUTINES_GAME } });

  hostTest('a C game is refused with its reason', async ({ host, connect }) => {
    const bundle = path.join(host.home, 'CGame.qvx');
    fs.mkdirSync(bundle);
    fs.writeFileSync(path.join(bundle, 'qvxinfo'), 'bundleID=com.quorvane.test.debugc\nname=C\n');
    fs.copyFileSync(C_GAME_LIBRARY, path.join(bundle, 'qvex.so'));
    const client = await connect();
    const initialized = nextEvent(client, 'initialized');
    await client.initializeRequest({ adapterID: 'quorvane' });
    const launched = client.launchRequest({ gamePath: bundle });
    await initialized;
    await client.configurationDoneRequest();
    await assert.rejects(launched, { message: 'Game is not Lua; debugging is not supported.' });
    await client.disconnectRequest({});
  });
});

describe('debug adapter across games and shutdown', () => {
  hostTest('an uncaught error stops with reason exception; another game sends exited; shutdown sends terminated',
    async ({ host, connect }) => {
      const client = await connect();
      const initialized = nextEvent(client, 'initialized');
      await client.initializeRequest({ adapterID: 'quorvane' });
      const launched = client.launchRequest({ gamePath: OTHER_GAME, sourcePath: SOURCES, sdkPath: SDK });
      await initialized;
      await client.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
      const stop = stopped(client);
      await client.configurationDoneRequest();
      await launched;
      assert.strictEqual((await stop).body.reason, 'exception');
      await client.continueRequest({ threadId: 0 });

      // Restart reloads the same game: debugging ends with exited.
      const exited = nextEvent(client, 'exited');
      await client.restartRequest({});
      assert.strictEqual((await exited).body.exitCode, 0);

      // Attached again, the program's end reaches the editor.
      const reinitialized = nextEvent(client, 'initialized');
      const again = client.attachRequest({ gamePath: OTHER_GAME, sourcePath: SOURCES });
      await reinitialized;
      await client.configurationDoneRequest();
      await again;
      const terminated = nextEvent(client, 'terminated');
      host.child.kill('SIGTERM');
      await terminated;
      const end = await host.ended;
      assert.strictEqual(end.code, 0);
    }, { game: OTHER_GAME });
});
