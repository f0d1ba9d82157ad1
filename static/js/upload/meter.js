// Speed and time left of one upload, from the progress it reports. No DOM.
//
// The speed is the bytes sent over the last WINDOW_MS (or since the start,
// when younger), so it follows a connection that speeds up or slows down
// without jumping at every event. Until two samples a moment apart exist
// there is no speed and no time left (null).
import { formatBytes } from '../lib/format.js';

const WINDOW_MS = 3000;
const MIN_SPAN_MS = 200;

export function createMeter() {
  let samples = []; // [time in ms, bytes sent], oldest first
  return {
    sample(t, loaded) {
      samples.push([t, loaded]);
      // Keep one sample at or before the window's start, to span it whole.
      while (samples.length > 2 && samples[1][0] <= t - WINDOW_MS) samples.shift();
    },
    // Bytes per second, or null.
    rate() {
      if (samples.length < 2) return null;
      const [t0, b0] = samples[0];
      const [t1, b1] = samples[samples.length - 1];
      if (t1 - t0 < MIN_SPAN_MS) return null;
      return ((b1 - b0) * 1000) / (t1 - t0);
    },
    // Whole seconds until `total` bytes are sent at the current rate, or
    // null while the rate is unknown or nil.
    secondsLeft(total) {
      const rate = this.rate();
      if (!rate || rate <= 0) return null;
      const left = total - samples[samples.length - 1][1];
      return Math.max(0, Math.ceil(left / rate));
    },
    reset() {
      samples = [];
    },
  };
}

// "1.5 MB/s".
export function formatRate(bytesPerSecond) {
  return formatBytes(Math.round(bytesPerSecond)) + '/s';
}

// "45 s left", "3 min left", "1 h 5 min left".
export function formatTimeLeft(seconds) {
  if (seconds < 60) return seconds + ' s left';
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return minutes + ' min left';
  return Math.floor(minutes / 60) + ' h ' + (minutes % 60) + ' min left';
}
