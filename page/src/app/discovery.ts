import { fetchBootstrap } from "../api/client";
import { insideShell, invoke } from "../native/bridge";
import { logger } from "../reports/reporter";

let kept: unknown = null;
let running: Promise<unknown> | null = null;

/** One run at a time; after a success every call gets the kept document. */
export function discoverService(): Promise<unknown> {
  if (kept !== null) return Promise.resolve(kept);
  if (running) return running;
  running = (async () => {
    try {
      const doc = await fetchBootstrap();
      if (insideShell()) await invoke("bootstrap_apply", { bootstrap: doc });
      kept = doc;
      return doc;
    } catch {
      logger.warn("[orvane] sunucu keşfi yapılamadı");
      return null;
    } finally {
      running = null;
    }
  })();
  return running;
}
