import { shellBridge, insideShell } from "./shellBridge";
import type { CommandArgs, CommandName, CommandResult, EventName, NativeEvents, NativeRawCommands } from "./commands";

export { insideShell };

/** Warnings of this module go to the page's logger once it exists (reports). */
let warn: (message: string) => void = () => {};
export function setBridgeWarn(fn: (message: string) => void): void {
  warn = fn;
}

export class NotInShellError extends Error {
  constructor(command: string) {
    super(`${command}: masaüstü kabuğu dışında`);
    this.name = "NotInShellError";
  }
}

/** Invokes a program command; rejects with the command's error text. */
export async function invoke<C extends CommandName>(command: C, ...args: CommandArgs<C>): Promise<CommandResult<C>> {
  const b = shellBridge();
  if (!b) throw new NotInShellError(command);
  try {
    // The one place an answer is taken on trust: the command table states its type.
    return (await b.invoke(command, args[0] ?? {})) as CommandResult<C>;
  } catch (e) {
    // A failed command rejects with its error text, never with an error object.
    throw typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  }
}

export async function invokeRaw<C extends keyof NativeRawCommands>(
  command: C,
  body: NativeRawCommands[C]["args"],
  headers: Record<string, string>,
): Promise<NativeRawCommands[C]["result"]> {
  const b = shellBridge();
  if (!b) throw new NotInShellError(command);
  return (await b.invoke(command, undefined, { body, headers })) as NativeRawCommands[C]["result"];
}

/** Invokes and swallows any failure (the "ignored" commands). */
export function invokeIgnored<C extends CommandName>(command: C, ...args: CommandArgs<C>): void {
  if (!insideShell()) return;
  invoke(command, ...args).catch(() => {});
}

export const UNLISTEN_DELAYS_MS = [50, 250, 1000];

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * Listens to a program event. The handler stops running as soon as the stop
 * function is called, even before the shell confirms the unlisten.
 */
export async function listenNative<E extends EventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
): Promise<() => void> {
  const b = shellBridge();
  if (!b) return () => {};
  let active = true;
  const id = await b.listen(event, (payload) => {
    if (active) handler(payload as NativeEvents[E]);
  });
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    active = false;
    void (async () => {
      for (let attempt = 0; attempt <= UNLISTEN_DELAYS_MS.length; attempt++) {
        try {
          await b.unlisten(event, id);
          return;
        } catch {
          if (attempt < UNLISTEN_DELAYS_MS.length) await sleep(UNLISTEN_DELAYS_MS[attempt]);
        }
      }
      warn(`[events] ${event} dinleyicisi bırakılamadı`);
    })();
  };
}

/**
 * Listens for the life of a component: a listener that resolves after the
 * component went away is removed at once.
 */
export function listenScoped<E extends EventName>(event: E, handler: (payload: NativeEvents[E]) => void): () => void {
  let stop: (() => void) | null = null;
  let gone = false;
  listenNative(event, handler).then(
    (s) => {
      if (gone) s();
      else stop = s;
    },
    () => {},
  );
  return () => {
    gone = true;
    stop?.();
  };
}

export async function appVersion(): Promise<string | null> {
  const b = shellBridge();
  if (!b) return null;
  return b.appVersion();
}

export const nativeWindow = {
  async hide(): Promise<void> {
    await shellBridge()?.window.hide();
  },
  async destroy(): Promise<void> {
    await shellBridge()?.window.destroy();
  },
  async setFullscreen(on: boolean): Promise<void> {
    await shellBridge()?.window.setFullscreen(on);
  },
  async onCloseRequested(handler: () => boolean): Promise<void> {
    await shellBridge()?.window.onCloseRequested(handler);
  },
  async onFocusChanged(handler: (focused: boolean) => void): Promise<void> {
    await shellBridge()?.window.onFocusChanged(handler);
  },
};
