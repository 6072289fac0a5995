// Tiny builders for token and data tests: a fresh seeded store with its boot
// snapshot, types from text, models and a seeded random source.
import { state, resetState, seedDefaults } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory } from '../../../desktop/dist/assets/js/history.js';
export { seeded } from '../../helpers/random.mjs';

export { state };

/** Resets the store to a fresh seeded project with its first undo entry. */
export function freshProject() {
  resetState();
  seedDefaults();
  saveHistory();
  return state;
}

/** A type tree from compact text: "List<User>", "Map<String,int>". */
export function T(text) {
  const s = text.replace(/\s+/g, '');
  let i = 0;
  const node = () => {
    const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(s.slice(i));
    i += m[0].length;
    const t = { base: m[0], args: [] };
    if (s[i] === '<') {
      i++;
      for (;;) {
        t.args.push(node());
        if (s[i++] === '>') break;
      }
    }
    return t;
  };
  return node();
}

let nextModel = 100;
/** Adds a model with fields given as {name: "type text"} or [[name, type], ...]; answers it. */
export function model(name, fields = {}) {
  const m = {
    id: 'm' + nextModel++, name,
    properties: (Array.isArray(fields) ? fields : Object.entries(fields)).map(([n, t], i) => ({ id: `p${nextModel}_${i}`, name: n, type: T(t), required: true })),
  };
  state.models.push(m);
  return m;
}

/** Adds an enum with value names; answers it. */
export function enumOf(name, values) {
  const e = { id: 'e' + nextModel++, name, values: values.map((v, i) => ({ id: `ev${nextModel}_${i}`, name: v })) };
  state.enums.push(e);
  return e;
}


/** A source that replays the given numbers, then repeats the last. */
export function replay(...values) {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}
