// Full asset records, read a window at a time for the cards in view and
// kept for a while. The gallery's index says which assets there are; this
// cache says what each one holds.
//
// Rules:
// 1. A record is fresh when it was read after the last renewRecords();
//    a reload of the listing renews, so a change made anywhere shows once
//    the window has been read again. A stale record may still be shown
//    meanwhile: it is what the page showed a moment ago.
// 2. At most MAX_RECORDS are kept; the least recently stored go first.
// 3. An id is asked for at most once per renewal while its read runs; a
//    caller that wants it meanwhile waits for that read.
import * as api from './api.js';

const MAX_RECORDS = 5000;
const BATCH = 500; // ids per request; the server takes up to 1000

const cache = new Map(); // id -> { record, generation }
const reading = new Map(); // id -> { generation, done } of the read in flight
let generation = 0;

// Every record counts as stale from now on (rule 1).
export function renewRecords() {
  generation++;
}

// The record kept for the id, fresh or stale, or undefined.
export function recordOf(id) {
  return cache.get(id)?.record;
}

export function isFresh(id) {
  return cache.get(id)?.generation === generation;
}

// Reads the ids that are not fresh, and waits for the reads already
// running for some of them, so that when it resolves every id has been
// read (or its read has failed). Resolves to true when it or those reads
// stored anything; rejects when its own read fails (what it read before
// the failure is kept; a failed read of another caller counts as nothing
// stored, that caller reports it).
export async function readRecords(ids) {
  const gen = generation;
  const running = new Set();
  const wanted = [];
  for (const id of ids) {
    if (isFresh(id)) continue;
    const read = reading.get(id);
    if (read && read.generation === gen) running.add(read.done.catch(() => false));
    else wanted.push(id);
  }
  const [mine, ...theirs] = await Promise.all([wanted.length > 0 ? readNow(wanted, gen) : false, ...running]);
  return mine || theirs.includes(true);
}

function readNow(wanted, gen) {
  const done = (async () => {
    try {
      for (let i = 0; i < wanted.length; i += BATCH) {
        const records = (await api.assets.byIds(wanted.slice(i, i + BATCH))) || [];
        for (const r of records) store(r, gen);
      }
    } finally {
      for (const id of wanted) if (reading.get(id)?.done === done) reading.delete(id);
    }
    return true;
  })();
  for (const id of wanted) reading.set(id, { generation: gen, done });
  return done;
}

// Keeps records that the server has just given, as fresh.
export function storeRecords(records) {
  for (const r of records) store(r, generation);
}

// The record of the id, read now unless it is fresh; undefined when the
// server does not have the asset.
export async function recordFor(id) {
  if (isFresh(id)) return recordOf(id);
  const gen = generation;
  const [record] = (await api.assets.byIds([id])) || [];
  if (record) store(record, gen);
  return record;
}

function store(record, gen) {
  cache.delete(record.id);
  cache.set(record.id, { record, generation: gen });
  if (cache.size > MAX_RECORDS) cache.delete(cache.keys().next().value);
}
