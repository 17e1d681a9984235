// The small moves every step of the stream controller is made of. A step
// works on a draft: its own copy of the state, which the moves change, and
// the effects in their order. The view is replaced, never changed in place,
// as the screens keep the one they read.
import { sameQuality, type StreamQuality } from "./quality";
import {
  QUIET_AFTER_STOP_MS,
  type BitrateDrop,
  type Caller,
  type ControllerState,
  type Effect,
  type LeaseStreamState,
  type Rental,
  type StreamView,
} from "./controllerState";

/** The step being built: the state so far and the effects in their order. */
export interface Draft extends ControllerState {
  rentals: Record<string, Rental>;
  startingHosts: Record<string, string>;
  effects: Effect[];
}

/** A copy of `m` that the moves may change: its records of rentals and starting hosts are copied too. */
export const draft = (m: ControllerState): Draft => ({
  ...m,
  rentals: { ...m.rentals },
  startingHosts: { ...m.startingHosts },
  effects: [],
});

export const emit = (d: Draft, effect: Effect): void => void d.effects.push(effect);

export const NEW_RENTAL: Rental = { inFlight: false, rerun: false, closed: false, failures: 0, readiness: 0 };

export const rental = (m: ControllerState, id: string): Rental => m.rentals[id] ?? NEW_RENTAL;
export const stateOf = (m: ControllerState, id: string): LeaseStreamState => m.view.states[id] ?? "idle";

export function without<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  if (!(key in record)) return record as Record<string, T>;
  const { [key]: _gone, ...rest } = record;
  return rest;
}

/** A field given as undefined is dropped. */
export function patch(d: Draft, id: string, change: Partial<Rental>): void {
  d.rentals[id] = { ...rental(d, id), ...change };
}

export function setView(d: Draft, change: (v: StreamView) => StreamView): void {
  d.view = change(d.view);
}

export function setState(d: Draft, id: string, s: LeaseStreamState): void {
  if (stateOf(d, id) !== s) setView(d, (v) => ({ ...v, states: { ...v.states, [id]: s } }));
}

/** The rental's lowered bitrate while it still applies to the rental's effective quality. */
export function validDrop(m: ControllerState, id: string, quality: StreamQuality): BitrateDrop | null {
  const drop = m.view.drops[id];
  return drop && sameQuality(drop.quality, quality) ? drop : null;
}

export function fail(d: Draft, id: string, reason: string): void {
  const { closed, detail } = rental(d, id);
  if (closed) return;
  setView(d, (v) => ({ ...v, states: { ...v.states, [id]: "failed" }, reasons: { ...v.reasons, [id]: reason } }));
  emit(d, {
    type: "report",
    report: {
      kind: "error",
      code: `connect.${reason}`,
      message: `bağlantı kurulamadı: ${reason}`,
      ...(detail ? { detail } : {}),
      context: { leaseId: id, reason, ...(detail ? { error: detail } : {}) },
    },
    dedupKey: `connect|${id}|${reason}`,
  });
  emit(d, { type: "unmarkFullscreen", id, leave: true });
}

export function stopNative(d: Draft, { now, from }: Caller, then?: Effect): void {
  d.quietUntil = now + QUIET_AFTER_STOP_MS;
  emit(d, { type: "stopStream", from, then });
}

/** Stops the native stream when it is the rental's. */
export function stopLease(d: Draft, id: string, caller: Caller): void {
  if (d.streaming !== id) return;
  d.streaming = null;
  stopNative(d, caller);
}
