// The editor's frame scheduler: reads before writes in every frame, one frame
// asked however many jobs wait, jobs queued during a frame, cancel and errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFrameScheduler } from '../../../desktop/dist/assets/js/frame.js';

// A hand-driven frame source: `tick()` runs the frame that was asked for.
function manualFrames() {
  const asked = [];
  return {
    asked,
    request: (fn) => asked.push(fn),
    tick() {
      const now = asked.splice(0);
      for (const fn of now) fn();
      return now.length;
    },
  };
}

test('a frame runs every read before any write, whatever order they were queued in', () => {
  const src = manualFrames();
  const s = createFrameScheduler({ request: src.request });
  const log = [];
  s.write(() => log.push('w1'));
  s.read(() => log.push('r1'));
  s.write(() => log.push('w2'));
  s.read(() => log.push('r2'));
  assert.equal(src.asked.length, 1, 'one frame asked for four jobs');
  assert.deepEqual(log, [], 'nothing runs before the frame');
  src.tick();
  assert.deepEqual(log, ['r1', 'r2', 'w1', 'w2']);
  assert.equal(src.asked.length, 0, 'no frame asked once the queue is empty');
  assert.equal(s.waiting, false);
});

test('jobs queued during a frame: a read’s write runs in that frame, anything queued in its own phase waits one frame', () => {
  const cases = [
    { name: 'write from a read', queue: (s, log) => s.read(() => { log.push('r'); s.write(() => log.push('w')); }), frames: [['r', 'w']] },
    { name: 'read from a read', queue: (s, log) => s.read(() => { log.push('r1'); s.read(() => log.push('r2')); }), frames: [['r1'], ['r2']] },
    { name: 'write from a write', queue: (s, log) => s.write(() => { log.push('w1'); s.write(() => log.push('w2')); }), frames: [['w1'], ['w2']] },
    { name: 'read from a write', queue: (s, log) => s.write(() => { log.push('w'); s.read(() => log.push('r')); }), frames: [['w'], ['r']] },
  ];
  for (const c of cases) {
    const src = manualFrames();
    const s = createFrameScheduler({ request: src.request });
    const log = [];
    c.queue(s, log);
    const seen = [];
    while (src.asked.length) {
      const before = log.length;
      assert.equal(src.asked.length, 1, `${c.name}: one frame asked at a time`);
      src.tick();
      seen.push(log.slice(before));
      assert.ok(seen.length <= c.frames.length, `${c.name}: no extra frames`);
    }
    assert.deepEqual(seen, c.frames, c.name);
  }
});

test('a job that queues itself again runs once per frame', () => {
  const src = manualFrames();
  const s = createFrameScheduler({ request: src.request });
  let runs = 0;
  const loop = () => {
    runs += 1;
    if (runs < 5) s.read(loop);
  };
  s.read(loop);
  for (let frame = 1; frame <= 5; frame += 1) {
    src.tick();
    assert.equal(runs, frame);
  }
  assert.equal(src.tick(), 0, 'the loop ended and asked for nothing more');
});

test('a cancelled job never runs, and cancelling a run job or null is harmless', () => {
  const src = manualFrames();
  const s = createFrameScheduler({ request: src.request });
  const log = [];
  const dropped = s.write(() => log.push('dropped'));
  const kept = s.read(() => log.push('kept'));
  s.cancel(dropped);
  s.cancel(null);
  src.tick();
  s.cancel(kept);
  assert.deepEqual(log, ['kept']);
  s.cancel(s.read(() => log.push('late')));
  assert.equal(s.waiting, false);
  src.tick();
  assert.deepEqual(log, ['kept']);
});

test('a job that throws is reported and the rest of the frame still runs', () => {
  const src = manualFrames();
  const errors = [];
  const s = createFrameScheduler({ request: src.request, onError: (e) => errors.push(e.message) });
  const log = [];
  s.read(() => { throw new Error('bad read'); });
  s.read(() => log.push('r'));
  s.write(() => { throw new Error('bad write'); });
  s.write(() => log.push('w'));
  src.tick();
  assert.deepEqual(log, ['r', 'w']);
  assert.deepEqual(errors, ['bad read', 'bad write']);
  s.write(() => log.push('next'));
  src.tick();
  assert.deepEqual(log, ['r', 'w', 'next'], 'the scheduler keeps working after a failure');
});

test('without an animation frame it falls back to a timer', async () => {
  const had = globalThis.requestAnimationFrame;
  delete globalThis.requestAnimationFrame;
  try {
    const s = createFrameScheduler();
    const order = [];
    const done = new Promise((resolve) => s.write(() => { order.push('w'); resolve(); }));
    s.read(() => order.push('r'));
    await done;
    assert.deepEqual(order, ['r', 'w']);
  } finally {
    if (had) globalThis.requestAnimationFrame = had;
  }
});
