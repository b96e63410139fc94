// A local process that tries to lock the page out of the media server, as any user on the machine
// could (the port is in /proc/net/tcp): `holders` connections that each send a request without the
// token every 3 s and reconnect when cut, and `idlers` connections that send nothing and reconnect
// at once when cut. Prints one JSON line a second: connections made and cut so far, and how many
// answers the holders got.
//   node tests/e2e/media_lockout_attack.mjs PORT HOST [holders] [idlers]
// Also a module: startLockoutAttack(port, host, options) runs it as a child process.

import { spawn } from "node:child_process";
import net from "node:net";
import { fileURLToPath } from "node:url";

const self = fileURLToPath(import.meta.url);

// An image's natural width as the page loads it afresh, or 0 when the load failed.
export const IMAGE_LOAD = `
  const done = arguments[arguments.length - 1];
  const img = new Image();
  img.onload = () => done(img.naturalWidth);
  img.onerror = () => done(0);
  img.src = window.__TOLMIRA__.convertFileSrc(arguments[0]) + "?n=" + Math.random();`;

// A relayed answer of `size` bytes, whose byte list the page fetches from the media server: its
// length, or the failure.
export const BYTE_LIST_LOAD = `
  const done = arguments[arguments.length - 1];
  window.__TOLMIRA__.invoke("tolmira_project_api_request", {
    request: { projectId: arguments[0], path: "/v1/student/lockout", method: "GET", headers: [], body: null },
  }, { typedBytes: true }).then((response) => done({ ok: true, length: response.body.length }),
                                (error) => done({ ok: false, error: String(error) }));`;

// The attack in a process of its own, as a stranger's would be; stop() ends it and gives its last
// counts.
export function startLockoutAttack(port, host, { holders = 80, idlers = 200 } = {}) {
  const child = spawn(process.execPath, [self, String(port), host, String(holders), String(idlers)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let last = { made: 0, cut: 0, answers: 0 };
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk;
    const lines = text.split("\n");
    text = lines.pop();
    for (const line of lines) if (line.trim()) last = JSON.parse(line);
  });
  const ended = new Promise((resolve) => child.once("close", resolve));
  return {
    counts: () => last,
    async stop() {
      child.kill("SIGTERM");
      await ended;
      return last;
    },
  };
}

function run(port, host, holders, idlers) {
  const counts = { made: 0, cut: 0, answers: 0 };
  const request = `GET /x HTTP/1.1\r\nHost: ${host}\r\n\r\n`;
  const connect = (onConnect, again) => {
    const socket = net.connect(port, "127.0.0.1");
    counts.made++;
    socket.on("error", () => {});
    socket.on("connect", () => onConnect(socket));
    socket.on("close", () => {
      counts.cut++;
      setImmediate(again);
    });
    return socket;
  };
  const holder = () => {
    let timer;
    const socket = connect(
      (s) => {
        const send = () => s.write(request);
        send();
        timer = setInterval(send, 3000);
      },
      () => {
        clearInterval(timer);
        holder();
      },
    );
    socket.on("data", (chunk) => {
      counts.answers += (String(chunk).match(/HTTP\/1\.1 /g) ?? []).length;
    });
  };
  const idler = () => connect(() => {}, idler);
  for (let i = 0; i < holders; i++) holder();
  for (let i = 0; i < idlers; i++) idler();
  const report = () => process.stdout.write(JSON.stringify(counts) + "\n");
  setInterval(report, 1000);
  process.once("SIGTERM", () => {
    report();
    process.exit(0);
  });
}

if (process.argv[1] === self) {
  const [port, host, holders = "80", idlers = "200"] = process.argv.slice(2);
  run(Number(port), host, Number(holders), Number(idlers));
}
