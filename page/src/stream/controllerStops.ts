// Stopping, forgetting and reviving rentals in the stream controller.
import {
  NEW_RENTAL,
  patch,
  rental,
  setState,
  setView,
  stopLease,
  stopNative,
  without,
  type Draft,
} from "./controllerMoves";
import { RESTART_PAUSE_MS, type Caller } from "./controllerState";

/** Removes what the screens show for the rental, and its fullscreen mark. */
function clearEntry(d: Draft, id: string, { drop = false } = {}): void {
  patch(d, id, { liveSince: undefined });
  d.effects.push({ type: "unmarkFullscreen", id, leave: false });
  setView(d, (v) => ({
    ...v,
    states: without(v.states, id),
    reasons: without(v.reasons, id),
    drops: drop ? without(v.drops, id) : v.drops,
  }));
}

export function abort(d: Draft, id: string, caller: Caller): void {
  if (d.m.wanted === id) d.m = { ...d.m, wanted: null };
  patch(d, id, { rerun: false, failures: 0 });
  d.effects.push({ type: "cancelTimers", id });
  stopLease(d, id, caller);
  clearEntry(d, id);
}

/** The rental is over for this client: closed, and its machine forgotten by the program. */
export function forget(d: Draft, id: string, caller: Caller): void {
  const { host, inFlight, readiness } = rental(d.m, id);
  // All it knew about the rental goes, but for a run still in flight and the readiness count.
  d.m = { ...d.m, rentals: { ...d.m.rentals, [id]: { ...NEW_RENTAL, closed: true, inFlight, readiness } } };
  if (d.m.wanted === id) d.m = { ...d.m, wanted: null };
  if (host) d.effects.push({ type: "forgetMachine", id, host });
  d.effects.push({ type: "cancelTimers", id });
  stopLease(d, id, caller);
  clearEntry(d, id, { drop: true });
}

export function revive(d: Draft, id: string): void {
  patch(d, id, { closed: false, rerun: false, failures: 0 });
  d.effects.push({ type: "cancelTimers", id });
  const inFlight = rental(d.m, id).inFlight;
  setView(d, (v) => {
    const guestRemoved = new Set(v.guestRemoved);
    guestRemoved.delete(id);
    return { ...v, guestRemoved, states: inFlight ? v.states : without(v.states, id), reasons: without(v.reasons, id) };
  });
}

/** Reconnects the wanted rental with changed settings, after a short pause. */
export function restart(d: Draft, id: string, caller: Caller): void {
  if (d.m.wanted !== id) return;
  d.effects.push({ type: "cancelTimers", id });
  setState(d, id, "connecting");
  stopLease(d, id, caller);
  d.effects.push({ type: "pause", id, ms: RESTART_PAUSE_MS, then: { type: "connect", id } });
}

/** The wanted rental, else the streaming one, is aborted; with neither the program's stream is stopped anyway. */
export function stopAll(d: Draft, caller: Caller): void {
  const id = d.m.wanted ?? d.m.streaming;
  if (id) abort(d, id, caller);
  else stopNative(d, caller);
  const rentals = Object.fromEntries(Object.entries(d.m.rentals).map(([k, r]) => [k, { ...r, closed: false }]));
  d.m = { ...d.m, rentals };
}
