/**
 * A queue that runs its jobs one at a time in call order. A failed job rejects its own caller
 * only; the next job starts as soon as the previous one has settled either way.
 */
export function createSerialQueue(): <T>(job: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = tail.then(job);
    tail = run.catch(() => undefined);
    return run;
  };
}
