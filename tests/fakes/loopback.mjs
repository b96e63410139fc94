// The listening side the loopback fakes share: a server on 127.0.0.1 at a port the system picks,
// for at most its lifetime (a timer that does not keep the test runner alive).
//
//   const { port, close } = await listenForAWhile(server, { lifetimeMs, endConnections, onClosed });
//   await close();  // once: ends the connections, stops listening, then runs onClosed

export async function listenForAWhile(server, { lifetimeMs, endConnections = () => {}, onClosed = () => {} }) {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let closed;
  const close = () => {
    closed ??= new Promise((resolve) => {
      clearTimeout(timer);
      endConnections();
      server.close(() => {
        onClosed();
        resolve();
      });
    });
    return closed;
  };
  const timer = setTimeout(close, lifetimeMs);
  timer.unref();
  return { port: server.address().port, close };
}
