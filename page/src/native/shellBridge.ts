// The one place that knows the shape of the object the desktop shell injects
// into the page before any script runs. Everything else goes through
// invoke/listenNative/nativeWindow below.

export type Unlisten = () => Promise<void> | void;

export interface ShellBridge {
  invoke(
    command: string,
    args?: unknown,
    raw?: { body: Uint8Array; headers: Record<string, string> },
  ): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  appVersion(): Promise<string>;
  window: {
    hide(): Promise<void>;
    destroy(): Promise<void>;
    setFullscreen(on: boolean): Promise<void>;
    /** The handler answers true to keep the window open. */
    onCloseRequested(handler: () => boolean): Promise<number>;
    onFocusChanged(handler: (focused: boolean) => void): Promise<number>;
  };
}

declare global {
  interface Window {
    __ORVANE_SHELL__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | null {
  const b = typeof window === "undefined" ? undefined : window.__ORVANE_SHELL__;
  return b && typeof b.invoke === "function" ? b : null;
}

export function insideShell(): boolean {
  return shellBridge() !== null;
}
