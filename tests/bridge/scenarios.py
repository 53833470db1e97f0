"""Scenario scripts for the bridge's end-to-end suites, written to a temporary file."""
import json
import os
import tempfile

_DIR = tempfile.mkdtemp(prefix="zolan-scenarios-")


def scenario(name, body, **values):
    """A scenario file: `body` runs after the page is ready with `values` as JS constants."""
    consts = "".join(f"  const {k} = {json.dumps(v)};\n" for k, v in values.items())
    path = os.path.join(_DIR, name + ".js")
    with open(path, "w", encoding="utf-8") as f:
        f.write("(async () => {\n  await probe.ready();\n" + consts + body + "\n})().catch((e) => probe.log({crashed: String(e)}));\n")
    return path


# Listens to "deep-link-received" without printing the URLs (they are secrets):
# each event and each drain is logged as counts and whether every URL equals EXPECTED.
CALLBACK_WATCH = """
  const ipc = window.__ZOLAN_IPC__;
  const matches = (urls) => urls.length > 0 && urls.every((u) => u === EXPECTED);
  const drain = async (label) => {
    const urls = await probe.invoke('drain_pending_deep_links');
    probe.log({ drain: label, count: urls.length, match: matches(urls) });
  };
  const id = ipc.register(async (m) => {
    probe.log({ event: m.event, count: m.payload.urls.length, match: matches(m.payload.urls) });
    await drain('after-event');
  });
  await probe.invoke('plugin:event|listen', { event: 'deep-link-received', target: { kind: 'Any' }, handler: id });
  await drain('first');
  await drain('second');
"""
