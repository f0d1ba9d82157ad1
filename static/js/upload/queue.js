// The upload queue: which files wait, which go up and how each one ended.
// No DOM; the request is the injected `send`, so node can test it.
//
// Rules:
// 1. At most `limit` files go up at once (MAX_PARALLEL by default); the
//    others wait and start in the order they were added.
// 2. An item's state is "waiting", "sending", "done", "failed" or
//    "cancelled"; the last three are final. Only retry() leaves a final
//    state (failed or cancelled), back to "waiting".
// 3. The files added together form a batch. A batch settles once, when
//    every one of its items is final; a retry after that is a batch of its
//    own, so that a late retry never replays an old batch's ending.
// 4. Cancelling a sending item aborts its request and marks it cancelled at
//    once; whatever that request answers afterwards is ignored.
// 5. `changed(item)` follows every change of an item, progress included;
//    `settled(batch)` follows the last change of a batch; `idle()` follows
//    the change that leaves nothing waiting or sending.

export const MAX_PARALLEL = 3;

const FINAL = new Set(['done', 'failed', 'cancelled']);

export const isFinal = (item) => FINAL.has(item.state);

// `send(file, description, { onProgress, signal })` resolves to the new
// record, rejects with an AbortError when signal aborts, or with the error
// to show.
export function createQueue({ send, limit = MAX_PARALLEL, changed = () => {}, settled = () => {}, idle = () => {} }) {
  let items = [];
  let nextId = 1;

  const busy = () => items.some((item) => !isFinal(item));
  const sending = () => items.filter((item) => item.state === 'sending').length;

  function newBatch(members) {
    const batch = { items: members, settled: false };
    for (const item of members) item.batch = batch;
    return batch;
  }

  function pump() {
    for (const item of items) {
      if (sending() >= limit) break;
      if (item.state === 'waiting') start(item);
    }
  }

  function start(item) {
    const controller = new AbortController();
    item.controller = controller;
    item.state = 'sending';
    item.loaded = 0;
    changed(item);
    const onProgress = (loaded, total) => {
      if (item.controller !== controller) return;
      item.loaded = loaded;
      if (total) item.total = total;
      changed(item);
    };
    send(item.file, item.description, { onProgress, signal: controller.signal }).then(
      (record) => item.controller === controller && finish(item, 'done', { record }),
      (err) =>
        item.controller === controller &&
        finish(item, err && err.name === 'AbortError' ? 'cancelled' : 'failed', { error: err })
    );
  }

  function finish(item, state, { record = null, error = null } = {}) {
    item.controller = null;
    item.state = state;
    item.record = record;
    item.error = error;
    if (state === 'done') item.loaded = item.total;
    changed(item);
    const batch = item.batch;
    if (!batch.settled && batch.items.every(isFinal)) {
      batch.settled = true;
      settled(batch);
    }
    pump();
    if (!busy()) idle();
  }

  return {
    // Queues the files, in order, as one batch with one description.
    add(files, description) {
      const added = Array.from(files, (file) => ({
        id: nextId++,
        file,
        description,
        state: 'waiting',
        loaded: 0,
        total: file.size,
        record: null,
        error: null,
        controller: null,
        batch: null,
      }));
      if (added.length === 0) return null;
      const batch = newBatch(added);
      items = items.concat(added);
      added.forEach(changed);
      pump();
      return batch;
    },
    cancel(item) {
      if (isFinal(item)) return;
      const controller = item.controller;
      finish(item, 'cancelled');
      if (controller) controller.abort();
    },
    retry(item) {
      if (item.state !== 'failed' && item.state !== 'cancelled') return;
      if (item.batch.settled) newBatch([item]);
      item.state = 'waiting';
      item.loaded = 0;
      item.error = null;
      changed(item);
      pump();
    },
    // Forgets the finished items and returns them.
    clearFinished() {
      const gone = items.filter(isFinal);
      items = items.filter((item) => !isFinal(item));
      return gone;
    },
    items: () => items.slice(),
    busy,
  };
}
