// The stream controller: turns the wish to see a rental's machine into a running native stream and keeps
// it running (one native stream per program, so at most one rental streams at a time). The moves are those
// of controllerMachine.ts; this runner carries out their effects (the service, the program's commands,
// timers and pauses) and feeds what comes back in.
import type { StreamPhaseEvent, StreamTarget } from "../native/commands";
import { createStore } from "../state/store";
import { readOffer, requestOffer } from "./connectionOffer";
import { step } from "./controllerMachine";
import { rental, stateOf, validDrop } from "./controllerMoves";
import {
  startState,
  type Caller,
  type ConnectOptions,
  type Effect,
  type FailureReport,
  type Input,
  type Readings,
} from "./controllerState";
import { createRentalWaits } from "./rentalWaits";
import type { StreamPrefs } from "./streamPrefs";

export type { BitrateDrop, ConnectOptions, LeaseStreamState } from "./controllerState";

export interface ControllerDeps {
  inShell: boolean;
  requestConnection(leaseId: string, takeover: boolean): Promise<unknown>;
  submitPairing(leaseId: string, pin: string): Promise<unknown>;
  startStream(target: StreamTarget): Promise<unknown>;
  stopStream(): Promise<unknown>;
  forgetSession(host: string): Promise<unknown>;
  forgetHost(host: string, identityKey: string): Promise<unknown>;
  /** A line in the program's log. */
  log(level: "info" | "warn", message: string): void;
  /** A warning on the page's own log. */
  pageWarn(message: string): void;
  report(report: FailureReport, dedupKey: string): void;
  /** Rental list, balance and rental history. */
  refresh(): void;
  prefs: Pick<StreamPrefs, "effectiveQuality" | "saveQuality" | "applyVsync" | "monitors">;
  prepareSurface(): Promise<void>;
  listenPhase(handler: (event: StreamPhaseEvent) => void): void;
  fullscreenRestore: {
    mark(leaseId: string): void;
    /** Removes the mark; answers whether there was one. */
    unmark(leaseId: string): boolean;
    marked(leaseId: string): boolean;
    whenFramesFlow(leaseId: string): void;
    leaveFullscreen(): void;
  };
}

const ignore = () => {};
const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

/** The time, and up to four frames of the calling stack for the stop's log line. */
function caller(): Caller {
  const frames = (new Error().stack ?? "").split("\n").slice(2, 6);
  const text = frames.flatMap((f) => f.trim() || []).join(" <- ");
  return { now: Date.now(), from: text || "bilinmiyor" };
}

export function createStreamController(deps: ControllerDeps) {
  let state = startState(deps.inShell);
  const view = createStore(state.view);
  const waits = createRentalWaits();
  let listening = false;
  const onPhase = (event: StreamPhaseEvent) =>
    void dispatch({ type: "phase", event, now: Date.now(), ...readings(state.streaming) });

  const readings = (id: string | null): Readings => ({
    quality: deps.prefs.effectiveQuality((id && rental(state, id).qualityKey) || ""),
    monitors: deps.prefs.monitors(),
  });

  /** Steps the machine; answers when the work the input began (a connect run, a pause and what follows) is over. */
  function dispatch(input: Input): Promise<void> {
    const [next, effects] = step(state, input);
    state = next;
    if (next.view !== view.get()) view.set(next.view);
    return Promise.all(effects.map(perform)).then(ignore);
  }

  /** Feeds in what a wait of the rental's connect run answered; a throw on the way fails the run. */
  function runStep<T>(id: string, wait: Promise<T>, next: (answer: T) => Input): Promise<void> {
    return wait
      .then((answer) => dispatch(next(answer)))
      .catch((error: unknown) => dispatch({ type: "runFailed", id, error }));
  }

  /** Asks for the connection offer; answers when the connect run it begins is over. */
  function askOffer(id: string, takeover: boolean): Promise<void> {
    const offer = requestOffer({
      request: async () => readOffer(await deps.requestConnection(id, takeover)),
      stillWanted: () => state.wanted === id,
      readinessCount: () => rental(state, id).readiness,
      // A readiness event ends the wait early.
      waitReady: (ms) => {
        const before = rental(state, id).readiness;
        return waits.pause(`ready ${id}`, ms).then(() => rental(state, id).readiness !== before);
      },
    });
    return runStep(id, offer, (offer) => ({ type: "offer", id, offer, ...readings(id) }));
  }

  function perform(e: Effect): Promise<void> | void {
    switch (e.type) {
      case "askOffer":
        return askOffer(e.id, e.takeover);
      case "applyVsync":
        return void deps.prefs.applyVsync(e.qualityKey);
      case "saveQuality":
        return void deps.prefs.saveQuality(e.quality, e.qualityKey);
      case "log":
        return deps.log(e.level, e.message);
      case "report":
        return deps.report(e.report, e.dedupKey);
      case "refresh":
        return deps.refresh();
      case "prepareSurface":
        if (!listening) deps.listenPhase(onPhase);
        listening = true;
        return runStep(e.id, deps.prepareSurface(), () => ({ type: "surfaceReady", id: e.id, target: e.target }));
      case "start": {
        const answered = (error?: string) => dispatch({ ...e, type: "startAnswered", error, now: Date.now() });
        return deps.startStream(e.target).then(
          () => answered(),
          (error: unknown) => answered(errorText(error)),
        );
      }
      case "stopStream":
        deps.log("info", `stream_stop çağrıldı (endSession=false): ${e.from}`);
        return deps
          .stopStream()
          .then(ignore, ignore)
          .then(() => e.then && perform(e.then));
      case "forgetMachine":
        deps.forgetSession(e.host).catch(ignore);
        deps.forgetHost(e.host, e.id).catch(ignore);
        return;
      case "repairIdentity":
        return deps
          .forgetHost(e.host, e.id)
          .then(ignore, () => deps.pageWarn("[orvane] makine kimliği unutulamadı"))
          .then(() => dispatch({ type: "identityForgotten", id: e.id }));
      case "submitPairing":
        return void deps.submitPairing(e.id, e.pin).catch(ignore);
      case "cancelTimers":
        return waits.cancel(e.id);
      case "pause":
        return waits.pause(e.id, e.ms).then(() => dispatch(e.then));
      case "timer":
        return waits.schedule(e.id, e.ms, () => void dispatch(e.then));
      case "later":
        return void setTimeout(() => void dispatch(e.then), e.ms);
      case "endReadinessWait":
        return waits.cancel(`ready ${e.id}`);
      case "markFullscreen":
        return deps.fullscreenRestore.mark(e.id);
      case "unmarkFullscreen":
        if (deps.fullscreenRestore.unmark(e.id) && e.leave) deps.fullscreenRestore.leaveFullscreen();
        return;
      case "restoreFullscreen":
        if (deps.fullscreenRestore.marked(e.id)) deps.fullscreenRestore.whenFramesFlow(e.id);
        return;
    }
  }

  return {
    view,
    connectLease: (id: string, opts: ConnectOptions = {}) => dispatch({ type: "connect", id, ...opts }),
    restartLeaseStream: (id: string) => dispatch({ type: "restart", id, ...caller() }),
    abortLease: (id: string) => void dispatch({ type: "abort", id, ...caller() }),
    forgetLease: (id: string) => void dispatch({ type: "forget", id, ...caller() }),
    reviveLease: (id: string) => void dispatch({ type: "revive", id }),
    stopAllStreams: () => void dispatch({ type: "stopAll", ...caller() }),
    setStreamPaused: (paused: boolean) => void dispatch({ type: "setPaused", paused }),
    repairLeaseIdentity: (id: string) => dispatch({ type: "repair", id }),
    /** The service's realtime events about rentals. */
    onRealtime: (topic: string, data: Record<string, unknown> | null | undefined) =>
      void dispatch({ type: "realtime", topic, data, ...caller() }),
    /** The rental's lowered bitrate while it still applies to the chosen mode. */
    bitrateDrop: (id: string) => validDrop(state, id, readings(id).quality),
    /** Whether the rental is the one whose native stream runs now and is live. */
    streamingLive: (id: string) => state.streaming === id && stateOf(state, id) === "live",
  };
}

export type StreamController = ReturnType<typeof createStreamController>;
