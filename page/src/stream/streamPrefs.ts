// The user's stream preferences kept in the web view's storage: the quality
// per machine kind (game and plan), the plan defaults, the monitors it is
// fitted to, V-Sync per machine kind, and the sound volume. Built over its
// storage and native commands so that tests hand in their own.
import type { MonitorInfo } from "../native/commands";
import { createStore } from "../state/store";
import { DEFAULT_QUALITY, normaliseQuality, type StreamQuality } from "./quality";

export const QUALITY_KEY = "orvane.stream-quality";
export const MACHINES_KEY = "orvane.stream-quality.machines";
export const VSYNC_OFF_KEY = "orvane.stream.vsync-off";
export const AUDIO_KEY = "orvane.stream.audio";
/** Beyond this many machine kinds the least recently saved is forgotten. */
export const KEPT_KEYS = 50;

export interface AudioPrefs {
  volume: number;
  muted: boolean;
}

export interface PrefsDeps {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  inShell: boolean;
  setVsync(enabled: boolean): void;
  setAudio(audio: AudioPrefs): void;
  readMonitors(): Promise<MonitorInfo[]>;
  log(message: string): void;
}

/** All rentals of one game and plan share their stream preferences. */
export const qualityKey = (gameId: string | number, planId: string | number) => `${gameId}:${planId}`;

const GPU_DEFAULT: StreamQuality = { width: 1920, height: 1080, fps: 60, bitrateKbps: 20000, bitrateMode: "manual" };
const CPU_DEFAULT: StreamQuality = { width: 1600, height: 900, fps: 30, bitrateKbps: 20000, bitrateMode: "manual" };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const modeText = (q: { [k: string]: unknown } | StreamQuality) => `${q.width}x${q.height}@${q.fps}`;
const monitorText = (m: MonitorInfo) => `${m.width}x${m.height}${m.refreshHz ? `@${m.refreshHz}Hz` : ""}`;
const sameMonitors = (a: readonly MonitorInfo[], b: readonly MonitorInfo[]) =>
  a.length === b.length &&
  a.every((m, i) => m.width === b[i].width && m.height === b[i].height && m.refreshHz === b[i].refreshHz);

interface PrefsState {
  monitors: MonitorInfo[];
  vsyncOff: string[];
  audio: AudioPrefs;
  /**
   * The effective quality per key as far as worked out. A first read fills it
   * in place (what a watcher sees does not change by that); a change of what
   * the qualities rest on replaces it.
   */
  qualities: Map<string, StreamQuality>;
}

export function createStreamPrefs(deps: PrefsDeps) {
  const read = (key: string): unknown => {
    try {
      const text = deps.storage?.getItem(key);
      return text == null ? undefined : JSON.parse(text);
    } catch {
      return undefined;
    }
  };
  const write = (key: string, value: unknown) => {
    try {
      deps.storage?.setItem(key, JSON.stringify(value));
    } catch {
      // the running page keeps the value
    }
  };

  let machines: Map<string, unknown> | null = null;
  const machineMap = () => {
    if (!machines) {
      const stored = read(MACHINES_KEY);
      machines = new Map(isObject(stored) ? Object.entries(stored) : []);
    }
    return machines;
  };
  let globalStored: { value: unknown } | null = null;
  const globalPref = () => (globalStored ??= { value: read(QUALITY_KEY) });

  const planDefaults = new Map<string, StreamQuality>();
  const storedVsync = read(VSYNC_OFF_KEY);
  const storedAudio = read(AUDIO_KEY);
  const a = isObject(storedAudio) ? storedAudio : {};
  const state = createStore<PrefsState>({
    monitors: [],
    vsyncOff: Array.isArray(storedVsync) ? storedVsync.filter((k): k is string => typeof k === "string") : [],
    audio: {
      volume: typeof a.volume === "number" && Number.isFinite(a.volume) ? Math.min(1, Math.max(0, a.volume)) : 1,
      muted: a.muted === true,
    },
    qualities: new Map(),
  });
  /** Drops the worked-out qualities of `keys` (all without), which tells every watcher. */
  const dropQualities = (keys?: string[]) =>
    state.set((s) => {
      if (!keys) return { ...s, qualities: new Map() };
      const qualities = new Map(s.qualities);
      for (const k of keys) qualities.delete(k);
      return { ...s, qualities };
    });

  function computeGlobal(): StreamQuality {
    const stored = globalPref().value;
    const monitors = state.get().monitors;
    const q = normaliseQuality(stored ?? DEFAULT_QUALITY, monitors);
    if (deps.inShell) {
      const s = isObject(stored) ? stored : null;
      const source = !s
        ? "varsayılan"
        : s.width === q.width && s.height === q.height && s.fps === q.fps
          ? "kayıtlı tercih"
          : `kayıtlı tercih ${modeText(s)} sunulmuyor, indirildi`;
      const shown = monitors.length ? monitors.map(monitorText).join(", ") : "monitör bilinmiyor";
      deps.log(`yayın ayarı: ${modeText(q)} — kaynak: ${source} (monitörler: ${shown})`);
    }
    return q;
  }

  function compute(key: string): StreamQuality {
    const monitors = state.get().monitors;
    const own = key ? machineMap().get(key) : undefined;
    if (own !== undefined) return normaliseQuality(own, monitors);
    const plan = key ? planDefaults.get(key) : undefined;
    if (plan) return normaliseQuality(plan, monitors);
    return computeGlobal();
  }

  return {
    subscribe: state.subscribe,

    effectiveQuality(key: string): StreamQuality {
      const qualities = state.get().qualities;
      let q = qualities.get(key);
      if (!q) {
        q = compute(key);
        qualities.set(key, q);
      }
      return q;
    },

    saveQuality(quality: StreamQuality, key: string): StreamQuality {
      const q = normaliseQuality(quality);
      if (key) {
        const map = machineMap();
        map.delete(key);
        map.set(key, q);
        const dropped = [...map.keys()].slice(0, Math.max(0, map.size - KEPT_KEYS));
        for (const old of dropped) map.delete(old);
        write(MACHINES_KEY, Object.fromEntries(map));
        dropQualities([...dropped, key]);
      } else {
        globalStored = { value: q };
        write(QUALITY_KEY, q);
        dropQualities();
      }
      return q;
    },

    registerPlanDefault(key: string, hasGpu: boolean): void {
      const next = hasGpu ? GPU_DEFAULT : CPU_DEFAULT;
      if (planDefaults.get(key) === next) return;
      planDefaults.set(key, next);
      dropQualities([key]);
    },

    monitors: () => state.get().monitors,

    async refreshMonitors(): Promise<void> {
      let got: MonitorInfo[];
      try {
        const raw: unknown = await deps.readMonitors();
        got = Array.isArray(raw) ? (raw as MonitorInfo[]).filter((m) => m?.width > 0 && m?.height > 0) : [];
      } catch {
        return;
      }
      if (got.length === 0 || sameMonitors(got, state.get().monitors)) return;
      state.set((s) => ({ ...s, monitors: got, qualities: new Map() }));
    },

    vsyncEnabled: (key: string) => !state.get().vsyncOff.includes(key),

    setVsync(key: string, enabled: boolean): void {
      const kept = state.get().vsyncOff.filter((k) => k !== key);
      const vsyncOff = (enabled ? kept : [...kept, key]).slice(-KEPT_KEYS);
      write(VSYNC_OFF_KEY, vsyncOff);
      state.set((s) => ({ ...s, vsyncOff }));
      if (deps.inShell) deps.setVsync(enabled);
    },

    applyVsync(key: string): void {
      if (deps.inShell) deps.setVsync(!state.get().vsyncOff.includes(key));
    },

    audio: () => state.get().audio,

    setAudio(patch: Partial<AudioPrefs>): void {
      const audio = { ...state.get().audio, ...patch };
      write(AUDIO_KEY, audio);
      state.set((s) => ({ ...s, audio }));
      if (deps.inShell) deps.setAudio(audio);
    },

    applyAudio(): void {
      if (deps.inShell) deps.setAudio(state.get().audio);
    },
  };
}

export type StreamPrefs = ReturnType<typeof createStreamPrefs>;
