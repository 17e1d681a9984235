// The stream controller as a machine: `step(state, input)` answers the next
// state and the effects to carry out, in their order, without touching the
// state it was given. The runner (controller.ts) performs the effects and
// feeds back what they bring as further inputs.
import { connect, endRun, onOffer, onStartAgain, onStartAnswered, onSurface } from "./controllerConnect";
import { draft, emit, fail, patch, rental, setState, setView, without, type Draft } from "./controllerMoves";
import { onPhase, onRealtime } from "./controllerPhases";
import type { ControllerState, Effect, Input } from "./controllerState";
import { abort, forget, restart, revive, stopAll } from "./controllerStops";
import { connectErrorReason } from "./dropRules";

type Moves = { [T in Input["type"]]: (d: Draft, input: Extract<Input, { type: T }>) => void };

const moves: Moves = {
  connect,
  offer: onOffer,
  runFailed(d, { id, error }) {
    fail(d, id, connectErrorReason(error));
    endRun(d, id);
  },
  previewOver(d, { id }) {
    if (d.wanted === id && !rental(d, id).closed) setState(d, id, "live");
    endRun(d, id);
  },
  surfaceReady: onSurface,
  startAnswered: onStartAnswered,
  startAgain: onStartAgain,
  phase: onPhase,
  reconnectDue(d, { id }) {
    if (d.streaming === id) connect(d, { id, automatic: true });
  },
  restartDue(d, { id }) {
    if (d.wanted === id) connect(d, { id });
  },
  dropWarningDue(d, { id, code, reason }) {
    if (rental(d, id).closed) return;
    const why = reason ? `: ${reason}` : "";
    emit(d, {
      type: "log",
      level: "warn",
      message: `yayın koptu, kiralama sürüyor (kod ${code}${why}). Yeniden bağlanılıyor`,
    });
  },
  realtime: onRealtime,
  abort,
  forget,
  revive,
  restart,
  stopAll,
  setPaused(d, { paused }) {
    if (d.view.paused !== paused) setView(d, (v) => ({ ...v, paused }));
  },
  repair(d, { id }) {
    const host = d.view.identityHosts[id];
    if (host === undefined) return;
    setView(d, (v) => ({ ...v, identityHosts: without(v.identityHosts, id) }));
    emit(d, { type: "repairIdentity", id, host });
  },
  identityForgotten(d, { id }) {
    patch(d, id, { closed: false });
    connect(d, { id });
  },
};

export function step(m: ControllerState, input: Input): [ControllerState, Effect[]] {
  const d = draft(m);
  (moves[input.type] as (d: Draft, input: Input) => void)(d, input);
  const { effects, ...next } = d;
  return [next, effects];
}
