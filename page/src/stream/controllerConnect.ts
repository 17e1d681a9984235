// One connect run of the stream controller, as the steps its inputs take:
// the connect asked for, the connection offer, the placed surface and the
// start loop's outcome; the run ends with runEnded, and a connect asked for
// meanwhile runs then. After every wait the step checks again whether the
// work is still wanted, and drops it silently when not.
import type { StreamTarget } from "../native/commands";
import { offerFailure } from "./connectionOffer";
import { fail, patch, rental, setState, stateOf, validDrop, type Draft } from "./controllerMoves";
import { PREVIEW_LIVE_MS, type ConnectOptions, type Input } from "./controllerState";
import { planTarget } from "./streamTarget";

export function connect(d: Draft, id: string, opts: ConnectOptions): void {
  if (opts.qualityKey) patch(d, id, { qualityKey: opts.qualityKey });
  const r = rental(d.m, id);
  if (r.closed || d.m.view.paused) return;
  if (r.inFlight) {
    d.m = { ...d.m, wanted: id };
    setState(d, id, "connecting");
    return patch(d, id, { rerun: true });
  }
  if (stateOf(d.m, id) === "live") return;
  patch(d, id, opts.automatic ? { inFlight: true } : { inFlight: true, failures: 0 });
  d.m = { ...d.m, wanted: id };
  d.effects.push({ type: "cancelTimers", id });
  setState(d, id, "connecting");
  d.effects.push({ type: "askOffer", id, takeover: opts.takeover === true });
}

export function endRun(d: Draft, id: string): void {
  const again = rental(d.m, id).rerun;
  patch(d, id, { inFlight: false, rerun: false });
  d.effects.push({ type: "runEnded", id });
  if (again && d.m.wanted === id && !rental(d.m, id).closed && stateOf(d.m, id) !== "live") connect(d, id, {});
}

export function onOffer(d: Draft, { id, offer, quality, monitors }: Extract<Input, { type: "offer" }>): void {
  if (!offer || d.m.wanted !== id) return endRun(d, id);
  if (offer.status !== "ready") {
    fail(d, id, offerFailure(offer));
    return endRun(d, id);
  }
  d.effects.push({ type: "applyVsync", qualityKey: rental(d.m, id).qualityKey ?? "" });
  patch(d, id, { policy: offer.streamPolicy ?? undefined });
  const policy = offer.streamPolicy ?? null;
  const droppedKbps = validDrop(d.m, id, quality)?.toKbps;
  const plan = planTarget({ leaseId: id, address: offer.address, quality, policy, monitors, droppedKbps });
  if (plan.kind === "bad_address") {
    // The address would reach the program as a host to connect to; a service that hands out anything else is at fault.
    patch(d, id, { detail: `makine adresi kullanılamaz: ${offer.address}` });
    fail(d, id, "unknown");
    return endRun(d, id);
  }
  if (plan.limitLine) d.effects.push({ type: "log", level: "info", message: plan.limitLine });
  if (offer.address) patch(d, id, { host: offer.address });
  if (plan.kind === "start" && d.m.inShell) return nativeStart(d, id, plan.target);
  d.effects.push({ type: "pause", id, ms: PREVIEW_LIVE_MS, then: { type: "previewOver", id } });
}

function nativeStart(d: Draft, id: string, target: StreamTarget): void {
  d.m = { ...d.m, streaming: id };
  d.effects.push({ type: "prepareSurface", id, target });
}
