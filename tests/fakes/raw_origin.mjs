// An HTTPS origin on 127.0.0.1 that writes each answer as the raw bytes a script gives, on
// connections it keeps open: for staging an origin that sends more than one answer's bytes (an
// answer too many, more body than its Content-Length, an answer after one the client refused).
// Each request is read by its head and Content-Length; its answer is a list of pieces, each
// written after its pause in a TLS record of its own, with Nagle's delay off so a piece leaves when
// it is written. It stops by itself after its lifetime or its request budget.
//
//   const origin = await startRawOrigin({ ca, answer: ({ method, target }) => [
//     { bytes: 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok' },
//     { afterMs: 20, bytes: 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale' },
//   ] });
//   origin.origin;        // "https://127.0.0.1:PORT"
//   origin.connections;   // connections accepted so far
//   origin.answersEnded;  // answers written to their last piece, or given up on a closed connection
//   await origin.close();

import { setTimeout as sleep } from 'node:timers/promises';
import tls from 'node:tls';

import { listenForAWhile } from './loopback.mjs';

export async function startRawOrigin({ ca, answer, lifetimeMs = 120_000, maxRequests = 2_000 }) {
  const state = { connections: 0, answered: 0, ended: 0 };
  const sockets = new Set();

  async function write(socket, pieces) {
    for (const { afterMs = 0, bytes } of pieces) {
      if (afterMs > 0) await sleep(afterMs);
      if (socket.destroyed) return;
      await new Promise((resolve) => socket.write(bytes, () => resolve()));
    }
  }

  const server = tls.createServer({ key: ca.key, cert: ca.cert }, (socket) => {
    state.connections += 1;
    sockets.add(socket);
    socket.setNoDelay(true);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    let writing = Promise.resolve();
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const headEnd = pending.indexOf('\r\n\r\n');
        if (headEnd < 0) return;
        const head = pending.subarray(0, headEnd).toString('latin1');
        const wanted = headEnd + 4 + Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
        if (pending.length < wanted) return;
        pending = pending.subarray(wanted);
        if (state.answered >= maxRequests) {
          socket.destroy();
          return;
        }
        state.answered += 1;
        const [method, target] = head.split(' ');
        const pieces = answer({ method, target, head });
        writing = writing.then(() => write(socket, pieces)).finally(() => {
          state.ended += 1;
        });
      }
    });
  });
  const { port, close } = await listenForAWhile(server, {
    lifetimeMs,
    endConnections: () => {
      for (const socket of sockets) socket.destroy();
    },
  });

  return {
    origin: `https://127.0.0.1:${port}`,
    get connections() {
      return state.connections;
    },
    get answersEnded() {
      return state.ended;
    },
    close,
  };
}
