// The page's hooks into stream control. The rental screen registers its stream
// controller here; until one is registered no stream can be running, so
// stopping or pausing has nothing to act on.

interface StreamController {
  stopAll(): Promise<void> | void;
  setPaused(paused: boolean): void;
  forgetLease(leaseId: string): void;
}

let controller: StreamController | null = null;
let paused = false;

export function registerStreamController(c: StreamController | null): void {
  controller = c;
  c?.setPaused(paused);
}

export async function stopAllStreams(): Promise<void> {
  await controller?.stopAll();
}

export function setStreamPaused(p: boolean): void {
  paused = p;
  controller?.setPaused(p);
}

export const streamPaused = () => paused;

export function forgetLease(leaseId: string): void {
  controller?.forgetLease(leaseId);
}
