import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listenNative, setBridgeWarn, UNLISTEN_DELAYS_MS } from "../../src/native/bridge";
import type { ShellBridge } from "../../src/native/shellBridge";
import { getSession, loadStoredSession, parseSession, SESSION_KEY } from "../../src/session/store";

type Handler = (p: unknown) => void;

function fakeShell(over: Partial<ShellBridge> = {}) {
  const calls: { cmd: string; args: unknown }[] = [];
  const handlers = new Map<number, Handler>();
  let n = 0;
  const answers: Record<string, (args: unknown) => unknown> = {};
  const shell: ShellBridge = {
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      const a = answers[cmd];
      return a ? a(args) : null;
    },
    listen: async (_e, h) => {
      handlers.set(++n, h);
      return n;
    },
    unlisten: async (_e, id) => {
      handlers.delete(id);
    },
    appVersion: async () => "1.0.0",
    window: {
      hide: async () => {},
      destroy: async () => {},
      setFullscreen: async () => {},
      onCloseRequested: async () => 1,
      onFocusChanged: async () => 1,
    },
    ...over,
  };
  window.__ORVANE_SHELL__ = shell;
  return { calls, handlers, answers, fire: (p: unknown) => [...handlers.values()].forEach((h) => h(p)) };
}

afterEach(() => {
  delete window.__ORVANE_SHELL__;
  localStorage.clear();
  vi.useRealTimers();
});

describe("bridge", () => {
  it("a failed command rejects with its text, not an error object", async () => {
    fakeShell({ invoke: async () => Promise.reject(new Error("oturum kaydedilemedi: x")) });
    await expect(invoke("session_set", { value: "{}" })).rejects.toBe("oturum kaydedilemedi: x");
  });

  it("the command table refuses a misnamed command and misshaped arguments", async () => {
    const f = fakeShell();
    f.answers.oauth_confirm_take = () => "kod";
    const code: string | null = await invoke("oauth_confirm_take", { state: "s" });
    expect(code).toBe("kod");
    // @ts-expect-error a command the program does not answer
    await invoke("oauth_confirm_tak", { state: "s" });
    // @ts-expect-error an argument object without the command's keys
    await invoke("session_set", { val: "{}" });
    // @ts-expect-error a command without arguments takes none
    await invoke("tray_active", { now: true });
    // @ts-expect-error the answer is a boolean, not a text
    const title: string = await invoke("tray_active");
    expect(f.calls.map((c) => c.cmd)).toEqual([
      "oauth_confirm_take",
      "oauth_confirm_tak",
      "session_set",
      "tray_active",
      "tray_active",
    ]);
    void title;
  });

  it("outside the shell nothing is invoked", async () => {
    await expect(invoke("app_config")).rejects.toThrow(/kabuğu dışında/);
    const stop = await listenNative("app:shown", () => {});
    expect(() => stop()).not.toThrow();
  });

  it("a stopped listener never runs again; a failing unlisten is retried 3 times and then logged once", async () => {
    vi.useFakeTimers();
    const warnings: string[] = [];
    setBridgeWarn((m) => warnings.push(m));
    let attempts = 0;
    const f = fakeShell({
      unlisten: async () => {
        attempts++;
        throw new Error("hayır");
      },
    });
    const seen: unknown[] = [];
    const stop = await listenNative("tray:send-logs", (p) => seen.push(p));
    f.fire(1);
    stop();
    stop();
    f.fire(2);
    expect(seen).toEqual([1]);
    await vi.advanceTimersByTimeAsync(UNLISTEN_DELAYS_MS.reduce((a, b) => a + b, 0));
    expect(attempts).toBe(4);
    expect(warnings).toEqual(["[events] tray:send-logs dinleyicisi bırakılamadı"]);
  });
});

describe("stored session", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['{"token":"t","renter":{}}', true],
    ['{"token":5}', false],
    ["[]", false],
    ["bozuk", false],
    ["null", false],
  ])("%s is a session: %s", (text, ok) => {
    expect(parseSession(text) !== null).toBe(ok);
  });

  it("takes an old local copy into the program only when the program holds none, and removes it always", async () => {
    const f = fakeShell();
    f.answers.session_get = () => null;
    localStorage.setItem(SESSION_KEY, '{"token":"eski"}');
    await loadStoredSession();
    expect(getSession()?.token).toBe("eski");
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    await vi.waitFor(() => expect(f.calls.some((c) => c.cmd === "session_set")).toBe(true));

    const g = fakeShell();
    g.answers.session_get = () => '{"token":"program"}';
    localStorage.setItem(SESSION_KEY, '{"token":"eski"}');
    await loadStoredSession();
    expect(getSession()?.token).toBe("program");
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    expect(g.calls.some((c) => c.cmd === "session_set")).toBe(false);
  });

  it("an unreadable store means signed out", async () => {
    fakeShell({ invoke: async () => Promise.reject("okunamadı") });
    await loadStoredSession();
    expect(getSession()).toBeNull();
  });
});
