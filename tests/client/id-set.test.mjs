// The selection's set (lib/id-set.js): it reads as the Set it stands for,
// order included, after any changes, and a change shares the big part.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IdSet } from '../../static/js/lib/id-set.js';

test('any mix of changes reads as a Set changed the same way, in the same order', () => {
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (const start of [0, 10, 5000]) {
    const ids = Array.from({ length: start }, (_, k) => 'id' + k);
    let set = IdSet.of(ids);
    const model = new Set(ids);
    for (let step = 0; step < 3000; step++) {
      const some = Array.from({ length: 1 + random(3) }, () => 'id' + random(start + 50));
      if (random(2)) {
        set = set.with(some);
        for (const id of some) model.add(id);
      } else {
        set = set.without(some);
        for (const id of some) model.delete(id);
      }
      if (step % 250 === 0 || step === 2999) {
        assert.equal(set.size, model.size, `size after ${step} from ${start}`);
        assert.deepEqual(Array.from(set), Array.from(model), `order after ${step} from ${start}`);
        for (const id of some) assert.equal(set.has(id), model.has(id), id);
      }
    }
    assert.deepEqual(Array.from(new Set(set)), Array.from(model), 'copied as a Set');
  }
});

test('a change leaves the set it came from as it was and shares its base; no change gives the same set', () => {
  const big = IdSet.of(Array.from({ length: 100000 }, (_, k) => 'a' + k));
  const toggled = big.without(['a5']);
  assert.equal(toggled.base, big.base);
  assert.equal(big.has('a5'), true);
  assert.equal(toggled.has('a5'), false);
  assert.equal(toggled.with(['a5']).size, 100000);
  assert.deepEqual(Array.from(toggled.with(['a5'])).slice(-2), ['a99999', 'a5'], 'put back, it comes last');
  assert.equal(big.with(['a1']), big);
  assert.equal(big.without(['zz']), big);
  assert.ok(big instanceof Set);
  assert.throws(() => big.add('x'), TypeError);
});
