// The worker that runs the core, as the page asks it things: one request at
// a time, each with a time that fits it. A worker that does not answer in
// that time, that reports an error, or that is gone (closed, killed, out of
// memory: the browser tells nobody) is ended, and the request fails with a
// WorkerLost error; so does a request that is cancelled. The next request
// starts a new worker, which is given the open image again first.

const BUSY_AFTER_MS = 500;
const MB = 1024 * 1024;

export class WorkerLost extends Error {
  constructor(message, reason) {
    super(message);
    this.name = 'WorkerLost';
    this.reason = reason; // 'cancelled', 'timeout', 'gone', 'failed'
  }
}

let worker = null;
let generation = 0;
let loaded = null; // the File that the current worker holds
let current = null; // { id, resolve, reject, timer }
let nextId = 1;
let queue = Promise.resolve();
let hooks = { busy: () => {}, lost: () => {} };

export function setHooks(given) {
  hooks = given;
}

// A time that fits the request: the image's size sets what a walk takes.
function timeLimit(type, imageBytes) {
  const mb = imageBytes / MB;
  switch (type) {
    case 'open':
    case 'file':
      return 60000 + 2000 * mb;
    case 'zip':
      return 120000 + 4000 * mb;
    default:
      return 60000 + 2000 * mb;
  }
}

function start() {
  const mine = ++generation;
  const name = `zelvrin-worker-${Date.now()}-${mine}`;
  worker = new Worker('worker.js', { name });
  loaded = null;
  worker.onmessage = (event) => {
    if (mine !== generation) return;
    const reply = event.data;
    if (reply.type === 'alive') {
      // The worker holds a lock for as long as it lives; the page gets it
      // only when the worker is gone.
      navigator.locks.request(name, () => {
        if (mine === generation) lose('gone', 'the page\'s worker stopped');
      });
      return;
    }
    if (reply.type === 'failed') {
      lose('failed', reply.message, reply.detail);
      return;
    }
    if (!current || reply.id !== current.id) return;
    const done = current;
    current = null;
    clearTimeout(done.timer);
    done.resolve(reply);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    if (mine === generation) lose('failed', 'the page\'s worker stopped unexpectedly', event.message);
  };
  worker.onmessageerror = () => {
    if (mine === generation) lose('failed', 'a reply of the page\'s worker could not be read');
  };
}

// Ends the worker and fails what it was doing; the next request starts
// another.
function lose(reason, message, detail) {
  if (detail) console.error(`zelvrin worker: ${detail}`);
  if (worker) worker.terminate();
  worker = null;
  loaded = null;
  ++generation;
  const failed = current;
  current = null;
  if (failed) {
    clearTimeout(failed.timer);
    failed.reject(new WorkerLost(message, reason));
  } else if (reason !== 'cancelled') {
    hooks.lost(new WorkerLost(message, reason));
  }
}

function send(message, transfer, limit) {
  if (!worker) start();
  const id = nextId++;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => lose('timeout', 'the page\'s worker did not answer in time'), limit);
    current = { id, resolve, reject, timer };
    worker.postMessage({ ...message, id }, transfer);
  });
}

// Asks the worker; `image` is the File the request is about (opened first
// in a new worker), `busyText` what the page shows meanwhile.
export function ask(message, { image = null, busyText, transfer = [] }) {
  const run = async () => {
    const busy = hooks.busy(busyText, BUSY_AFTER_MS);
    try {
      const size = image ? image.size : 0;
      if (message.type !== 'open' && image && loaded !== image) {
        await send({ type: 'open', file: image, name: message.imageName }, [], timeLimit('open', size));
        loaded = image;
      }
      const reply = await send(message, transfer, timeLimit(message.type, size));
      if (message.type === 'open') loaded = message.file;
      return reply;
    } finally {
      busy.end();
    }
  };
  const result = queue.then(run, run);
  queue = result.catch(() => {});
  return result;
}

// Ends the running request: its worker goes, a new one starts.
export function cancel() {
  if (current) lose('cancelled', 'cancelled');
}

export function isBusy() {
  return current !== null;
}

// For the tests: the worker as it is, to be closed from outside.
export function startWorker() {
  if (!worker) start();
}
