// Run control as an editor relies on it: a closed connection lets a held
// game go, every request is answered before the events it causes, the
// uncaught-error filter stops every time, and a condition that does not
// compile is told once, as the breakpoint's message.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { GAMES, SDK, SOURCES, startHost, attach, nextEvent, stopped } = require('./helpers');

const GAME = path.join(GAMES, 'runcontrol.qvx');
const SOURCE = path.join(SOURCES, 'runcontrol') + path.sep;
const MAIN_LUA = path.join(SOURCE, 'main.lua');
const ERRORS_GAME = path.join(GAMES, 'errors.qvx');
const ERRORS_SOURCE = path.join(SOURCES, 'errors') + path.sep;

// Lines of games/runcontrol/main.lua.
const LOOP_LINE = 7;       // inside the for loop of spin(): runs three times a frame
const COROUTINE_LINE = 15; // inside the coroutine, once a frame
const UPDATE_LINE = 22;    // the first line of spin()'s caller

// Every message the client receives, in wire order.
function recordWire(client) {
  const wire = [];
  const dispatch = client.dispatch.bind(client);
  client.dispatch = (body) => {
    wire.push(JSON.parse(body));
    dispatch(body);
  };
  return wire;
}

// Resolves once the host has printed text matching pattern after offset.
function printed(host, pattern, offset, milliseconds = 20000) {
  return new Promise((resolve, reject) => {
    const end = Date.now() + milliseconds;
    const look = () => {
      const found = pattern.exec(host.output().slice(offset));
      if (found) return resolve(found);
      if (Date.now() > end) return reject(new Error(`no ${pattern} in the host's output after ${milliseconds} ms`));
      setTimeout(look, 20);
    };
    look();
  });
}

// Where the host's output stands once it has said where the game is held.
async function heldOffset(host, line) {
  const found = await printed(host, new RegExp(`held at main\\.lua:${line}\\n`), 0);
  const last = host.output().lastIndexOf(found[0]);
  return last + found[0].length;
}

async function launch(client, { game = GAME, source = SOURCE, lines = [], filters = null, breakpoints = null } = {}) {
  const initialized = nextEvent(client, 'initialized');
  await client.initializeRequest({ adapterID: 'quorvane', linesStartAt1: true, columnsStartAt1: true });
  const launched = client.launchRequest({ gamePath: game, sourcePath: source, sdkPath: SDK });
  await initialized;
  const answer = await client.setBreakpointsRequest({
    source: { path: path.join(source, 'main.lua') }, breakpoints: breakpoints || lines.map((line) => ({ line })),
  });
  if (filters) await client.setExceptionBreakpointsRequest({ filters });
  const firstStop = stopped(client, 20000).catch((error) => error);
  await client.configurationDoneRequest();
  await launched;
  return { breakpoints: answer.body.breakpoints, firstStop };
}

async function withHost(game, body) {
  const host = startHost(game);
  try {
    const port = await host.port;
    await body(host, port);
  } finally {
    host.child.kill('SIGTERM');
    await host.ended;
  }
}

describe('a closed connection lets the held game go', { timeout: 240000 }, () => {
  // Held at a line, the editor does something (without waiting) and its
  // socket closes: the game must run on, which its prints show.
  const cases = [
    { what: 'held at a breakpoint', line: LOOP_LINE, then: () => {} },
    { what: 'held inside a coroutine', line: COROUTINE_LINE, then: () => {} },
    { what: 'while a stack request is being answered', line: LOOP_LINE,
      then: (client) => { client.stackTraceRequest({ threadId: 0 }).catch(() => {}); } },
    { what: 'while an evaluation is being answered', line: COROUTINE_LINE,
      then: (client) => { client.evaluateRequest({ expression: 'hits', frameId: 0, context: 'watch' }).catch(() => {}); } },
    { what: 'right after continue, with the breakpoint still set', line: LOOP_LINE,
      then: (client) => { client.continueRequest({ threadId: 0 }).catch(() => {}); } },
    { what: 'right after next', line: LOOP_LINE,
      then: (client) => { client.nextRequest({ threadId: 0 }).catch(() => {}); } },
    { what: 'right after pause and continue', line: COROUTINE_LINE,
      then: (client) => {
        client.pauseRequest({ threadId: 0 }).catch(() => {});
        client.continueRequest({ threadId: 0 }).catch(() => {});
      } },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      await withHost(GAME, async (host, port) => {
        const client = await attach(port);
        const { firstStop } = await launch(client, { lines: [c.line] });
        const stop = await firstStop;
        assert.strictEqual(stop.body && stop.body.reason, 'breakpoint', String(stop));
        const offset = await heldOffset(host, c.line);
        c.then(client);
        client._socket.destroy();
        await printed(host, /running \d+\n/, offset);
        // A new editor finds it running and can stop it again.
        const next = await attach(port);
        const { firstStop: again } = await launch(next, { lines: [UPDATE_LINE] });
        assert.strictEqual((await again).body.reason, 'breakpoint');
        await next.disconnectRequest({});
      });
    });
  }

  test('an editor that goes away before configuration is done leaves the game running', async () => {
    await withHost(GAME, async (host, port) => {
      const client = await attach(port);
      const initialized = nextEvent(client, 'initialized');
      await client.initializeRequest({ adapterID: 'quorvane' });
      client.launchRequest({ gamePath: GAME, sourcePath: SOURCE, sdkPath: SDK }).catch(() => {});
      await initialized;
      await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: LOOP_LINE }] });
      // Sent and gone: configuration done must not arm a stop nobody answers.
      client.configurationDoneRequest().catch(() => {});
      client.pauseRequest({ threadId: 0 }).catch(() => {});
      client._socket.destroy();
      const offset = host.output().length;
      await printed(host, /running \d+\n[^]*running \d+\n[^]*running \d+\n/, offset);
    });
  });
});

// Where in the wire a message stands: the response to the request with
// seq, or the first event of the name after index from.
function responseAt(wire, seq) { return wire.findIndex((m) => m.type === 'response' && m.request_seq === seq); }
function eventAt(wire, name, from = 0) {
  const index = wire.slice(from).findIndex((m) => m.type === 'event' && m.event === name);
  return index < 0 ? -1 : from + index;
}

// Sends a request and resolves with its seq once its response came.
async function sent(client, command, args) {
  const seq = client.sequence;
  await client.send(command, args);
  return seq;
}

describe('every request is answered before the events it causes', { timeout: 120000 }, () => {
  test('continue at a breakpoint inside a loop: the answer and continued, then the next stop', async () => {
    await withHost(GAME, async (host, port) => {
      const client = await attach(port);
      const wire = recordWire(client);
      const { firstStop } = await launch(client, { lines: [LOOP_LINE] });
      assert.strictEqual((await firstStop).body.reason, 'breakpoint');
      for (let round = 0; round < 3; round++) {
        const from = wire.length;
        const again = stopped(client);
        const seq = await sent(client, 'continue', { threadId: 0 });
        await again;
        const answer = responseAt(wire, seq);
        assert.ok(answer >= from, `no answer to continue in round ${round}`);
        assert.ok(eventAt(wire, 'continued', from) > answer, 'continued after the answer');
        assert.ok(eventAt(wire, 'stopped', from) > eventAt(wire, 'continued', from), 'the stop after continued');
      }
      await client.disconnectRequest({});
    });
  });

  test('pause, a new function breakpoint, continue: each answer comes before the stop it leads to', async () => {
    await withHost(GAME, async (host, port) => {
      const client = await attach(port);
      const wire = recordWire(client);
      await launch(client);
      const paused = stopped(client);
      const pauseSeq = await sent(client, 'pause', { threadId: 0 });
      await paused;
      assert.ok(eventAt(wire, 'stopped') > responseAt(wire, pauseSeq));
      await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'spin' }] });
      const from = wire.length;
      const atSpin = stopped(client);
      const seq = await sent(client, 'continue', { threadId: 0 });
      assert.strictEqual((await atSpin).body.reason, 'function breakpoint');
      assert.ok(eventAt(wire, 'stopped', from) > responseAt(wire, seq));
      await client.disconnectRequest({});
    });
  });

  test('a breakpoint set while the game runs is answered before the game stops at it', async () => {
    await withHost(GAME, async (host, port) => {
      const client = await attach(port);
      const wire = recordWire(client);
      await launch(client);
      const from = wire.length;
      const stop = stopped(client);
      const seq = await sent(client, 'setBreakpoints', { source: { path: MAIN_LUA }, breakpoints: [{ line: LOOP_LINE }] });
      await stop;
      assert.ok(eventAt(wire, 'stopped', from) > responseAt(wire, seq));
      await client.disconnectRequest({});
    });
  });
});

describe('a breakpoint set while the game runs', { timeout: 120000 }, () => {
  // The coroutine's function has been running, suspended, since the game
  // loaded, and spin() is entered anew each frame: both stop at the line
  // once it is set, and only functions holding a breakpoint are armed, so
  // removing it lets the game run on.
  const cases = [
    { what: 'inside a coroutine suspended since before it was set', line: COROUTINE_LINE },
    { what: 'inside a function entered every frame', line: LOOP_LINE },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      await withHost(GAME, async (host, port) => {
        const client = await attach(port);
        await launch(client);
        await printed(host, /running \d+\n/, 0);
        const stop = stopped(client);
        const answer = await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: c.line }] });
        const body = (await stop).body;
        assert.strictEqual(body.reason, 'breakpoint');
        assert.deepStrictEqual(body.hitBreakpointIds, [answer.body.breakpoints[0].id]);
        const trace = await client.stackTraceRequest({ threadId: 0 });
        assert.strictEqual(trace.body.stackFrames[0].line, c.line);
        await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
        const offset = host.output().length;
        await client.continueRequest({ threadId: 0 });
        await printed(host, /running \d+\n[^]*running \d+\n/, offset);
        await client.disconnectRequest({});
      });
    });
  }
});

describe('the uncaught-error filter', { timeout: 120000 }, () => {
  // A game that fails every frame from its third on.
  async function launchErrors(client) {
    return launch(client, { game: ERRORS_GAME, source: ERRORS_SOURCE, filters: ['uncaught'] });
  }

  // Continue from a stop; the simulator's own pause after the failed
  // update is a stop of its own, which the editor continues from too.
  async function continueToNextError(client) {
    for (;;) {
      const next = stopped(client);
      await client.continueRequest({ threadId: 0 });
      const body = (await next).body;
      if (body.reason === 'exception') return body;
      assert.strictEqual(body.reason, 'pause');
      assert.strictEqual(body.description, 'Update failed, simulator paused.');
    }
  }

  test('stops with reason exception on every uncaught error, and for a new editor too', async () => {
    await withHost(ERRORS_GAME, async (host, port) => {
      const client = await attach(port);
      const { firstStop } = await launchErrors(client);
      const first = (await firstStop).body;
      assert.strictEqual(first.reason, 'exception');
      // Held before the stack unwound: the failing frame can be read.
      const frames = await client.evaluateRequest({ expression: 'frames', frameId: 0, context: 'watch' });
      assert.strictEqual(frames.body.result, '3');
      // The game's failure stands: each resume raises it again, and each
      // time the editor is stopped with the filter's id.
      for (let round = 0; round < 3; round++) {
        const again = await continueToNextError(client);
        assert.strictEqual(again.description, 'Update failed, simulator paused.');
        assert.deepStrictEqual(again.hitBreakpointIds, first.hitBreakpointIds);
      }
      await client.disconnectRequest({});
      await client.stop().catch(() => {});

      const next = await attach(port);
      const { firstStop: again } = await launchErrors(next);
      assert.strictEqual((await again).body.reason, 'exception');
      assert.strictEqual((await continueToNextError(next)).reason, 'exception');
      await next.disconnectRequest({});
    });
  });
});

describe('a condition that does not compile', { timeout: 60000 }, () => {
  test('is told once, as its breakpoint\'s message, and never stops; the others work', async () => {
    await withHost(GAME, async (host, port) => {
      const client = await attach(port);
      const errors = [];
      client.on('output', (event) => { if (event.body.category === 'stderr') errors.push(event.body.output); });
      await launch(client);
      const stop = stopped(client);
      const answer = await client.setBreakpointsRequest({
        source: { path: MAIN_LUA },
        breakpoints: [{ line: LOOP_LINE, condition: 'i ==' }, { line: COROUTINE_LINE, condition: 'hits >= 3' }],
      });
      const [broken, good] = answer.body.breakpoints;
      assert.strictEqual(broken.verified, false);
      assert.match(broken.message, /^\[string "return i =="\]:1: /);
      assert.strictEqual(good.verified, true);
      assert.strictEqual(good.message, '');
      // The good one stops, more than once; the broken line ran many
      // times meanwhile (three times a frame).
      assert.deepStrictEqual((await stop).body.hitBreakpointIds, [good.id]);
      const again = stopped(client);
      await client.continueRequest({ threadId: 0 });
      assert.deepStrictEqual((await again).body.hitBreakpointIds, [good.id]);
      assert.strictEqual(errors.filter((text) => text.includes('return i ==')).length, 1, errors.join('|'));
      const fn = await client.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'spin', condition: 'n >' }] });
      assert.match(fn.body.breakpoints[0].message, /^\[string "return n >"\]:1: /);
      await client.disconnectRequest({});
    });
  });
});
