// A game held at a breakpoint, as the editor inspects it: the stack,
// scopes and variables, evaluation in every context, value changes,
// completions, conditions and log points, source text, and requests with
// random arguments. The fixture (games/inspect) stops in `inspect` with a
// table, a shadowed local, an upvalue, varargs, a string with a zero byte,
// the integer 16777217, an image and a table keyed by true.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { GAMES, SDK, SOURCES, startHost, attach, nextEvent, stopped, runsOn } = require('./helpers');

const GAME = path.join(GAMES, 'inspect.qvx');
const SOURCE = path.join(SOURCES, 'inspect') + path.sep;
const MAIN_LUA = path.join(SOURCE, 'main.lua');
const BREAK_LINE = 28;     // counter = counter + 1, in inspect
const DEEP_LINE = 8;       // return 0, at the bottom of deep(6000)
const NOT_STOPPED = 'Thread is not currently stopped.';

async function launch(client, { breakpoints = [BREAK_LINE], source = SOURCE } = {}) {
  const initialized = nextEvent(client, 'initialized');
  await client.initializeRequest({ adapterID: 'quorvane', linesStartAt1: true, columnsStartAt1: true,
                                   supportsVariableType: true });
  const launched = client.launchRequest({ gamePath: GAME, sourcePath: source, sdkPath: SDK });
  await initialized;
  await client.setBreakpointsRequest({ source: { path: path.join(source, 'main.lua') },
                                       breakpoints: breakpoints.map((line) => ({ line })) });
  const first = stopped(client).catch(() => null);
  await client.configurationDoneRequest();
  await launched;
  return first;
}

// The Lua stack top each stop found and the one its release left.
function tops(output) {
  const held = [...output.matchAll(/^top (\d+)$/gm)].map((m) => Number(m[1]));
  const released = [...output.matchAll(/^released top (\d+)$/gm)].map((m) => Number(m[1]));
  return { held, released };
}

// Continues the held game and waits until the host has printed the
// release: the tops of every stop and release so far.
async function continueAndRelease(client, host) {
  const from = host.output().length;
  await client.continueRequest({ threadId: 0 });
  await host.line(/^released top \d+$/, from);
  return tops(host.output());
}

const evaluate = (client, expression, context = 'watch', frameId = 0) =>
  client.evaluateRequest({ expression, context, frameId }).then((r) => r.body.result);
const completions = (client, text) =>
  client.customRequest('completions', { text, column: text.length + 1, frameId: 0 })
    .then((r) => r.body.targets.map((t) => [t.label, t.type, t.detail]));
const byName = (variables) => Object.fromEntries(variables.map((v) => [v.name, v]));
const variables = (client, variablesReference) =>
  client.variablesRequest({ variablesReference }).then((r) => r.body.variables);

describe('a stopped game', { timeout: 180000 }, () => {
  let host;
  let client;
  before(async () => {
    // Under a locale with a decimal comma: numbers are still read and
    // written with a point.
    host = startHost(GAME, { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' });
    client = await attach(await host.port);
    const stop = await launch(client);
    assert.strictEqual(stop.body.reason, 'breakpoint');
    // (each stop's lines are waited for, so that the tops read later are
    // all there)
    assert.strictEqual(await host.heldAt(0), `main.lua:${BREAK_LINE}`);
  });
  after(async () => {
    if (client) client.stopAdapter();
    if (host) await host.stop();
  });

  test('stackTrace lists every frame with its kind of name, line and source', async () => {
    const answer = (await client.stackTraceRequest({ threadId: 0 })).body;
    const rows = answer.stackFrames.slice(0, 5).map((f) => [f.id, f.name, f.line, f.presentationHint, f.source]);
    assert.deepStrictEqual(rows, [
      [0, `main.lua:${BREAK_LINE}`, BREAK_LINE, 'normal', { name: 'main.lua', path: MAIN_LUA, presentationHint: 'normal' }],
      [1, '{C function}', 0, 'subtle', undefined],
      [2, 'pcall', 0, 'subtle', undefined],
      [3, '{Lua chunk}', 1, 'normal', { presentationHint: 'deemphasize' }],
      [4, 'pcall', 0, 'subtle', undefined],
    ]);
    assert.strictEqual(answer.totalFrames, answer.stackFrames.length);
    // Paging arguments are not read: the whole stack again.
    const paged = (await client.stackTraceRequest({ threadId: 0, startFrame: 20, levels: 20 })).body;
    assert.deepStrictEqual(paged, answer);
    await assert.rejects(client.stackTraceRequest({ threadId: 1 }), { message: 'Thread ID is invalid.' });
  });

  test('scopes give the three references with the function\'s lines', async () => {
    const scopes = (await client.scopesRequest({ frameId: 0 })).body.scopes;
    assert.deepStrictEqual(scopes.map((s) => [s.name, s.presentationHint, s.variablesReference, s.line, s.endLine]), [
      ['Locals', 'locals', 0x1000, 13, 30], ['Upvalues', 'upvalues', 0x2000, 13, 30],
      ['Globals', 'globals', 0x3000, 13, 30],
    ]);
    assert.deepStrictEqual(scopes[0].source, { name: 'main.lua', path: MAIN_LUA, presentationHint: 'normal' });
    // The runner chunk is a main chunk: line 0, so no source.
    const chunk = (await client.scopesRequest({ frameId: 3 })).body.scopes[0];
    assert.deepStrictEqual([chunk.variablesReference, chunk.line, chunk.endLine, chunk.source], [0x1003, 0, 0, undefined]);
    await assert.rejects(client.scopesRequest({ frameId: 9999 }), { message: 'Thread is not stopped' });
    await assert.rejects(client.scopesRequest({ frameId: 'x' }),
                         { message: 'Scopes request is not in the unexpected format.' });
  });

  test('locals, upvalues and globals list their values, types and evaluate names', async () => {
    const locals = await variables(client, 0x1000);
    assert.deepStrictEqual(locals.map((v) => v.name),
      ['enemies', 'x', 'x', 'text', 'big', 'flag', 'keyed', 'obj', 'player', 'mixed', 'quoted', 'nested', 'img']);
    const rows = [
      // index, value, type, expandable
      [0, '(table)', 'table', true],
      [1, '1', 'number', false],
      [2, '2', 'number', false],
      [3, 'ab', 'string', false],
      [4, '16777216', 'number', false],
      [5, 'true', 'boolean', false],
      [12, 'quorvane.graphics.image', 'quorvane.graphics.image', false],
    ];
    for (const [index, value, type, expandable] of rows) {
      const v = locals[index];
      assert.deepStrictEqual([v.value, v.type, v.variablesReference > 0, v.evaluateName],
                             [value, type, expandable, v.name], v.name);
    }
    const enemies = await variables(client, locals[0].variablesReference);
    assert.deepStrictEqual(enemies.map((v) => [v.name, v.value, v.evaluateName, v.variablesReference > 0]),
                           [['1', '1', 'enemies[1]', false], ['boss', '(table)', 'enemies.boss', true]]);
    const keyed = await variables(client, locals[6].variablesReference);
    assert.deepStrictEqual(keyed.map((v) => [v.name, v.value, v.evaluateName]), [['boolean: NULL', 'yes', '']]);

    // _ENV is an upvalue that expands to the globals.
    const upvalues = byName(await variables(client, 0x2000));
    assert.deepStrictEqual(Object.keys(upvalues).sort(), ['_ENV', 'counter', 'picture']);
    assert.strictEqual(upvalues.counter.value, '7');
    assert.strictEqual(upvalues._ENV.value, '(table)');
    const env = byName(await variables(client, upvalues._ENV.variablesReference));
    assert.deepStrictEqual([env.planet.value, env.planet.evaluateName], ['mars', '_ENV.planet']);
    const globals = byName(await variables(client, 0x3000));
    assert.deepStrictEqual([globals.planet.value, globals.planet.evaluateName], ['mars', 'planet']);
    assert.strictEqual(globals.print.type, 'C function');
    assert.strictEqual(globals.print.presentationHint.kind, 'method');

    // Every listing hands out new handles.
    const again = await variables(client, 0x1000);
    assert.notStrictEqual(again[0].variablesReference, locals[0].variablesReference);
  });

  test('references that name nothing answer an empty list', async () => {
    for (const reference of [0, 0x4000, 0x1000 | 4000, 0x1000 | (0x7000 << 16)]) {
      assert.deepStrictEqual(await variables(client, reference), [], String(reference));
    }
    await assert.rejects(client.variablesRequest({ variablesReference: 'abc' }),
                         { message: 'Variables are in unexpected format.' });
  });

  test('evaluate in watch, hover and repl contexts', async () => {
    const cases = [
      ['x', 'watch', '2'],
      ['x, big', 'watch', '2\t16777216'],
      ['enemies', 'hover', '{\n\t1: 1\n\tboss: (table)\n}'],
      ['select("#", 1, 2)', 'clipboard', '2'],
      ['p x', 'repl', '2'],
      ['print planet', 'repl', 'mars'],
      ['p', 'repl', ''],
      ['   ', 'repl', ''],
      ['eval x = 5', 'repl', 'Eval complete.'],
      ['x', 'watch', '5'],
      ['eval counter = 100', 'repl', 'Eval complete.'],
      ['counter', 'watch', '100'],
      ['eval planet = "venus"', 'repl', 'Eval complete.'],
      ['planet', 'watch', 'venus'],
    ];
    for (const [expression, context, result] of cases) {
      assert.strictEqual(await evaluate(client, expression, context), result, `${context} ${expression}`);
    }
    // The eval reached the game: both locals named x, the upvalue.
    const locals = await variables(client, 0x1000);
    assert.deepStrictEqual([locals[1].value, locals[2].value], ['5', '5']);
    assert.strictEqual(byName(await variables(client, 0x2000)).counter.value, '100');
    // A frame that is not there sees the globals only.
    assert.strictEqual(await evaluate(client, 'x', 'watch', 99), 'nil');
    assert.strictEqual(await evaluate(client, 'planet', 'watch', 99), 'venus');

    // setExpression reaches a table's field; a plain name changes only the
    // environment's copy.
    const set = (expression, value) =>
      client.customRequest('setExpression', { expression, value, frameId: 0 }).then((r) => r.body);
    assert.deepStrictEqual(await set('enemies.boss', '{1, 2}'), { value: '(table)', type: 'table',
                                                                  presentationHint: { lazy: false } });
    assert.strictEqual(await evaluate(client, '#enemies.boss'), '2');
    assert.strictEqual((await set('x', '9')).value, '9');
    assert.strictEqual(await evaluate(client, 'x'), '5');
    await assert.rejects(client.customRequest('setExpression', { expression: 'x', value: '(', frameId: 0 }),
                         { message: /^\[string "local value = \(; x = value; return value"\]:1: / });

    const help = await evaluate(client, 'help', 'repl');
    assert.ok(help.startsWith('h(elp)\n\tPrint this help message.\n\n'), help);
    assert.strictEqual(help.split('\n\n').length - 1, 7);
    const failures = [
      ['frobnicate now', 'repl', "Unsupported command: `frobnicate`. Type 'help' for available commands."],
      ['x = 1', 'watch', /^\[string "return x = 1"\]:1: /],
      ['eval error("boom")', 'repl', /boom/],
      ['eval (', 'repl', /^\[string "\("\]:1: /],
    ];
    for (const [expression, context, message] of failures) {
      await assert.rejects(client.evaluateRequest({ expression, context, frameId: 0 }), { message }, expression);
    }
    await assert.rejects(client.evaluateRequest({ expression: {}, context: 'watch' }),
                         { message: 'Evaluate request is not in the unexpected format.' });
  });

  test('setVariable converts the typed text by the old value\'s type', async () => {
    const locals = byName(await variables(client, 0x1000));
    const nested = byName(await variables(client, locals.nested.variablesReference));
    const inner = nested.inner.variablesReference;
    const mixed = locals.mixed.variablesReference;
    const cases = [
      // reference, name, text, answered value (null: refused)
      [0x1000, 'big', '3.5', '3.5'],
      [0x1000, 'big', '12abc', '12'],
      [0x1000, 'big', 'abc', null],
      [0x1000, 'flag', 'true', null],
      [0x1000, 'flag', 'nil', 'nil'],
      [0x1000, 'quoted', '"hi"', '"hi"'],
      [0x1000, 'nosuch', '1', null],
      [inner, '3', '7', '7'],
      [mixed, '1', 'first', 'first'],
      [0x3000, 'planet', 'earth', 'earth'],
    ];
    for (const [variablesReference, name, value, expected] of cases) {
      const request = client.setVariableRequest({ variablesReference, name, value });
      if (expected === null) {
        await assert.rejects(request, { message: 'Could not set the variable value.' }, `${name} ${value}`);
      } else {
        assert.strictEqual((await request).body.value, expected, `${name} ${value}`);
      }
    }
    // Stored as a float of the same value; the first key named "1" is the number.
    assert.deepStrictEqual(await Promise.all(['big', 'flag', 'quoted', 'nested.inner[3]', 'mixed[1]', 'mixed["1"]',
                                              'math.type(big)'].map((e) => evaluate(client, e))),
                           ['12', 'nil', '"hi"', '7', 'first', 'string', 'float']);
    await assert.rejects(client.setVariableRequest({ variablesReference: 'x', name: 'big', value: '1' }),
                         { message: 'SetVariable message in unexpected format.' });
  });

  test('completions offer names of the frame, the globals and table keys', async () => {
    const cases = [
      ['print pl', [['player', 'variable', 'number'], ['planet', 'property', 'string']]],
      ['eval obj.na', [['name', 'property', 'string'], ['nano', 'property', 'number']]],
      ['eval obj.gr', [['greet', 'function', 'Lua function']]],
      ['eval obj.nap', []],
      ['p nested.inner.', [['3', 'property', 'number']]],
      ['help x', []],
      ['printx', []],
    ];
    for (const [text, expected] of cases) {
      const got = await completions(client, text);
      assert.deepStrictEqual(got.sort(), expected.sort(), text);
    }
    // A space starts the expression again.
    assert.deepStrictEqual(await completions(client, 'print a b'), await completions(client, 'print b'));
    assert.ok((await completions(client, 'print a b')).some(([label]) => label === 'big'));
    await assert.rejects(completions(client, 'print end.x'), { message: "Unexpected reserved word: 'end'" });
    // The cursor beyond the text is kept at its end.
    const far = await client.customRequest('completions', { text: 'print pl', column: 500, frameId: 0 });
    assert.strictEqual(far.body.targets.length, 2);
  });

  test('requests with random arguments get answers and leave the stack as found', async () => {
    let seed = 55;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = (list) => list[Math.floor(random() * list.length)];
    const words = ['x', 'enemies', 'enemies.boss', 'p x', 'eval x = 1', 'print a.b', 'eval obj.', 'help',
                   'print end.', 'nil', '12abc', '"', '(', 'print \n', 'eval error({})', 'e setmetatable({}, 1)',
                   'p string.rep("a", 100)', 'x.y.z', 'eval {} ', ''];
    const value = (depth = 0) => {
      switch (Math.floor(random() * (depth > 1 ? 6 : 8))) {
        case 0: return pick(words);
        case 1: return Math.floor(random() * 0x7fffffff) * (random() < 0.5 ? -1 : 1);
        case 2: return pick([0, 1, 0x1000, 0x2000, 0x3000, 0x10000 | 0x1000, 4095, 4096, 1e20, -1, 0.5]);
        case 3: return random() < 0.5;
        case 4: return null;
        case 5: return 'x' + String.fromCharCode(32 + Math.floor(random() * 90));
        case 6: return [value(depth + 1), value(depth + 1)];
        default: return { variablesReference: value(depth + 1), text: value(depth + 1) };
      }
    };
    const commands = ['variables', 'evaluate', 'setVariable', 'completions', 'scopes', 'stackTrace', 'source'];
    const keys = ['variablesReference', 'expression', 'context', 'frameId', 'name', 'value', 'text', 'column',
                  'threadId', 'source'];
    for (let round = 0; round < 400; round++) {
      let args = {};
      if (random() < 0.1) {
        args = value();
      } else {
        for (const key of keys) if (random() < 0.5) args[key] = key === 'context' ? pick(['repl', 'watch', 7]) : value();
      }
      // An answer, success or failure; a timeout would mean no answer came.
      const answer = await client.customRequest(pick(commands), args).catch((error) => error);
      assert.ok(!(answer instanceof Error) || !/timeout/i.test(answer.message), JSON.stringify(args));
    }
    // Still held, still answering.
    const stack = await client.stackTraceRequest({ threadId: 0 });
    assert.strictEqual(stack.body.stackFrames[0].line, BREAK_LINE);
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
    const { held, released } = await continueAndRelease(client, host);
    assert.ok(held.length > 0 && released.length === held.length);
    assert.deepStrictEqual(released, held);
  });

  test('while the game runs, inspection and evaluation are refused', async () => {
    await assert.rejects(client.evaluateRequest({ expression: 'x', context: 'watch' }), { message: NOT_STOPPED });
    await assert.rejects(client.evaluateRequest({ expression: 'p x', context: 'repl' }), { message: NOT_STOPPED });
    await assert.rejects(client.setVariableRequest({ variablesReference: 0x1000, name: 'x', value: '1' }),
                         { message: NOT_STOPPED });
    await assert.rejects(completions(client, 'print x'), { message: NOT_STOPPED });
    await assert.rejects(client.stackTraceRequest({ threadId: 0 }), { message: NOT_STOPPED });
    await assert.rejects(client.variablesRequest({ variablesReference: 0x1000 }), { message: NOT_STOPPED });
    await assert.rejects(client.customRequest('setExpression', { expression: 'x', value: '1' }),
                         { message: NOT_STOPPED });
  });

  test('handles start from 1 again after a release', async () => {
    const stop = stopped(client);
    const from = host.output().length;
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: BREAK_LINE }] });
    await stop;
    assert.strictEqual(await host.heldAt(from), `main.lua:${BREAK_LINE}`);
    const first = (await variables(client, 0x1000))[0];
    assert.strictEqual(first.variablesReference, (1 << 16) | 0x1000);
    // Past handle 32767 a reference would turn negative: such tables get 0.
    await evaluate(client, 'eval local t = {} for i = 1, 32800 do t[i] = {} end many = t', 'repl');
    const many = byName(await variables(client, 0x3000)).many;
    const entries = await variables(client, many.variablesReference);
    const references = entries.map((v) => v.variablesReference);
    assert.ok(references.every((r) => r >= 0));
    assert.strictEqual(Math.max(...references.map((r) => r >> 16)), 0x7fff);
    const firstZero = references.indexOf(0);
    assert.ok(firstZero > 0 && references.slice(firstZero).every((r) => r === 0));
    assert.strictEqual(references[references.length - 1], 0);
    await evaluate(client, 'eval many = nil', 'repl');
  });

  test('a stack of more than 5000 frames is cut with its output', async () => {
    await evaluate(client, 'eval goDeep = true', 'repl');
    const important = new Promise((resolve) => {
      const listener = (event) => {
        if (event.body.category === 'important') {
          client.removeListener('output', listener);
          resolve(event.body.output);
        }
      };
      client.on('output', listener);
    });
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [{ line: DEEP_LINE }] });
    const stop = stopped(client);
    const from = host.output().length;
    // (the stop comes in the frame the release runs on: the continue is
    // answered once the main thread takes its events again)
    const continued = client.continueRequest({ threadId: 0 });
    await stop;
    assert.strictEqual(await host.heldAt(from), `main.lua:${DEEP_LINE}`);
    const answer = (await client.stackTraceRequest({ threadId: 0 })).body;
    assert.strictEqual(answer.totalFrames, 5000);
    assert.strictEqual(answer.stackFrames.length, 5000);
    assert.strictEqual(await important, 'Truncating stack to 5000 frames');
    // Past the last level a reference can name, a frame has no scopes.
    assert.deepStrictEqual((await client.scopesRequest({ frameId: 4096 })).body.scopes, []);
    assert.strictEqual((await client.scopesRequest({ frameId: 4095 })).body.scopes.length, 3);
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
    await client.continueRequest({ threadId: 0 });
    await continued;
  });

  test('conditions and log points evaluate in the frame', async () => {
    const outputs = [];
    const listener = (event) => outputs.push([event.body.category, event.body.output]);
    client.on('output', listener);
    const breakpoints = [
      { line: BREAK_LINE, logMessage: 'x is {x}, enemies {enemies}!' },
      { line: BREAK_LINE, logMessage: 'open { brace' },
      { line: BREAK_LINE, logMessage: 'bad {nosuch.field} here' },
      { line: BREAK_LINE, condition: 'x ==' },
      { line: BREAK_LINE, condition: 'x == 3' },
    ];
    // A whole frame runs through them without a stop.
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints });
    await runsOn(client, host);
    const stop = stopped(client);
    const from = host.output().length;
    const answer = await client.setBreakpointsRequest({
      source: { path: MAIN_LUA }, breakpoints: [...breakpoints, { line: BREAK_LINE, condition: 'x == 2' }],
    });
    assert.deepStrictEqual((await stop).body.hitBreakpointIds, [answer.body.breakpoints[5].id]);
    assert.strictEqual(await host.heldAt(from), `main.lua:${BREAK_LINE}`);
    client.removeListener('output', listener);
    const console = outputs.filter(([category]) => category === 'console').map(([, text]) => text);
    assert.ok(console.includes('x is 2, enemies {\n\t1: 1\n\tboss: (table)\n}!\n'), console.join('|'));
    assert.ok(console.includes('open  brace\n'));
    assert.ok(!console.some((text) => text.startsWith('bad')));
    const errors = outputs.filter(([category]) => category === 'stderr').map(([, text]) => text);
    assert.ok(errors.some((text) => /^\[string "return nosuch.field"\]:1: .*nosuch/.test(text)), errors.join('|'));
    assert.ok(errors.some((text) => /^\[string "return x =="\]:1: /.test(text)), errors.join('|'));
    await client.setBreakpointsRequest({ source: { path: MAIN_LUA }, breakpoints: [] });
    const { held, released } = await continueAndRelease(client, host);
    assert.deepStrictEqual(released, held);
  });
});

describe('source text', { timeout: 60000 }, () => {
  test('files of the source folder are read; others and links out are refused', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qvsource-'));
    fs.copyFileSync(MAIN_LUA, path.join(folder, 'main.lua'));
    fs.writeFileSync(path.join(folder, 'three.lua'), 'one\r\ntwo\nthree\n');
    const outside = path.join(os.tmpdir(), `qvoutside-${process.pid}.txt`);
    fs.writeFileSync(outside, 'secret\n');
    fs.symlinkSync(outside, path.join(folder, 'link.lua'));
    const host = startHost(GAME);
    const client = await attach(await host.port);
    try {
      await launch(client, { breakpoints: [], source: folder + path.sep });
      const read = await client.sourceRequest({ source: { path: path.join(folder, 'three.lua') }, sourceReference: 0 });
      assert.strictEqual(read.body.content, 'one\ntwo\nthree');
      for (const file of [outside, path.join(folder, 'link.lua'), path.join(folder, 'missing.lua'),
                          path.join(folder, '..', path.basename(outside))]) {
        await assert.rejects(client.sourceRequest({ source: { path: file }, sourceReference: 0 }),
                             { message: `Source path not found for "${file}".` }, file);
      }
      await assert.rejects(client.sourceRequest({ source: { path: 5 }, sourceReference: 0 }),
                           { message: 'Source path not found.' });
    } finally {
      client.stopAdapter();
      await host.stop();
      fs.rmSync(folder, { recursive: true, force: true });
      fs.rmSync(outside, { force: true });
    }
  });
});
