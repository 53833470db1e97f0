"""Native events delivered to the real page leave nothing behind in the
program: tens of thousands of audio-sized events, emitted from a thread other
than the UI thread as capture emits them, through the real hand-off, window
and page, must not make the program's resident memory grow. A copy of each
message kept by mistake (about 2.5 KB an event) grows it by tens of MiB."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import scenario  # noqa: E402
from zolan_e2e import Program, main  # noqa: E402

MIB = 1024 * 1024
EVENT = "test:audio-sized"
# The payload of one 21 ms "audio-data" packet: 341 samples of 16-bit PCM as
# a JSON array of 682 byte values, about 2.4 KB of text.
PAYLOAD = [(i * 37 + i // 7) % 256 for i in range(682)]
BURST = 1000
WARM_UP_BURSTS = 3
MEASURED_BURSTS = 24
# What the program may grow by over 24,000 events once warm (its allocator's
# and WebKit's caches settle during the warm-up): a leak of one message per
# event would grow it by some 60 MiB.
GROWTH_BOUND = 15 * MIB

FLOOD = """
  const ipc = window.__ZOLAN_IPC__;
  let received = 0;
  let wrong = 0;
  let reached = () => {};
  let wanted = 0;
  const id = ipc.register((m) => {
    if (m.payload.length !== PAYLOAD.length) wrong += 1;
    received += 1;
    if (received === wanted) reached();
  });
  await probe.invoke('plugin:event|listen', { event: EVENT, target: { kind: 'Any' }, handler: id });
  // One burst at a time, each wholly received before the next is asked
  // for, so what waits in the program stays one burst whatever the speeds.
  const bursts = async (n) => {
    for (let i = 0; i < n; i++) {
      const all = new Promise((resolve) => { reached = resolve; });
      wanted = received + BURST;
      await probe.invoke('plugin:event|emit',
                         { event: 'test:emit', payload: { event: EVENT, count: BURST, payload: PAYLOAD } });
      await all;
    }
  };
  await bursts(WARM_UP_BURSTS);
  await probe.invoke('plugin:event|emit', { event: 'test:memory', payload: 'warm' });
  await bursts(MEASURED_BURSTS);
  await probe.invoke('plugin:event|emit', { event: 'test:memory', payload: 'after' });
  probe.log({ flood: { received, wrong } });
"""


class EventMemory(unittest.TestCase):
    def test_delivered_events_leave_no_memory_behind(self):
        path = scenario("event_memory", FLOOD, EVENT=EVENT, PAYLOAD=PAYLOAD, BURST=BURST,
                        WARM_UP_BURSTS=WARM_UP_BURSTS, MEASURED_BURSTS=MEASURED_BURSTS)
        with Program("zolan-test-app", scenario=path) as prog:
            flood = prog.probe_entry("flood", timeout=240)["flood"]
            self.assertEqual(flood, {"received": BURST * (WARM_UP_BURSTS + MEASURED_BURSTS), "wrong": 0})
            rss = {e["memory"]: e["rss"] for e in prog.probe_logs() if isinstance(e, dict) and "memory" in e}
            grown = rss["after"] - rss["warm"]
            print(f"\nresident memory over {BURST * MEASURED_BURSTS} events: {rss['warm'] / MIB:.0f} MiB "
                  f"-> {rss['after'] / MIB:.0f} MiB ({grown / MIB:+.1f} MiB)", flush=True)
            self.assertGreater(rss["warm"], 0)
            self.assertLess(grown, GROWTH_BOUND)
            self.assertEqual(prog.stop(), 0)


if __name__ == "__main__":
    main()
