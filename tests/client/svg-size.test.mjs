// The size an SVG declares (lib/svg-size.js).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { svgSize } from '../../static/js/lib/svg-size.js';

test('an SVG\'s absolute size, else its viewBox, else nothing', () => {
  const cases = [
    ['viewBox only', '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1920 1080">', { width: 1920, height: 1080, from: 'viewBox' }],
    ['viewBox with commas and an origin', "<svg viewBox='-10,-10, 64.5,32'>", { width: 64.5, height: 32, from: 'viewBox' }],
    ['width and height in px win', '<svg width="48px" height="24" viewBox="0 0 16 8">', { width: 48, height: 24, from: 'size' }],
    ['relative sizes fall back to the viewBox', '<svg width="100%" height="100%" viewBox="0 0 16 16">', { width: 16, height: 16, from: 'viewBox' }],
    ['sizes in other units fall back to the viewBox', '<svg width="210mm" height="297mm" viewBox="0 0 210 297">', { width: 210, height: 297, from: 'viewBox' }],
    ['a comment before the root', '<!-- <svg width="1" height="1"> --><svg viewBox="0 0 2 3">', { width: 2, height: 3, from: 'viewBox' }],
    ['an empty viewBox', '<svg viewBox="0 0 0 10">', null],
    ['no size at all', '<svg xmlns="http://www.w3.org/2000/svg">', null],
    ['no svg', '<html></html>', null],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(svgSize(text), want, what);
});
