// The launcher under test names one fixed port in the addresses it was built with, and that port
// lies inside Linux's ephemeral range: a loopback client elsewhere in the run may hold it as its
// own local port for a moment. A listen that finds it taken is tried again for a while, then fails
// with the listen's own error.
import { setTimeout as sleep } from 'node:timers/promises';

export async function listenOnFixedPort(listen, { tries = 50, waitMs = 200 } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await listen();
    } catch (error) {
      if (error?.code !== 'EADDRINUSE' || attempt >= tries) throw error;
      await sleep(waitMs);
    }
  }
}
