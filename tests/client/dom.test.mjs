// The DOM-free helpers of lib/dom.js: escaping for markup, debouncing.
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { debounce, escapeHtml } from '../../static/js/lib/dom.js';

test('escapeHtml makes text safe for element content and quoted attributes', () => {
  const cases = [
    [`<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    ['&amp;', '&amp;amp;'], // already-escaped text is escaped again
    ['plain', 'plain'],
    [42, '42'],
    [0, '0'],
    [undefined, ''],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(escapeHtml(input), want, `escapeHtml(${input})`);
});

test('debounce runs only the last call of a burst, after the pause', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const calls = [];
    const f = debounce((...args) => calls.push(args), 250);
    f(1);
    mock.timers.tick(200);
    f(2);
    mock.timers.tick(249);
    assert.deepEqual(calls, []);
    mock.timers.tick(1);
    assert.deepEqual(calls, [[2]]);
    f(3, 'x');
    mock.timers.tick(250);
    assert.deepEqual(calls, [[2], [3, 'x']]);
  } finally {
    mock.timers.reset();
  }
});
