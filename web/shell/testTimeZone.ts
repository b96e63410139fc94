// Pins the time zone of the tests in the calling file (times without an offset are local), and
// puts the previous zone back after each test.
import { afterEach, beforeEach } from "vitest";

export function eachTestInTimeZone(zone: string): void {
  const previous = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = zone;
  });
  afterEach(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });
}
