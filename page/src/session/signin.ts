import { api } from "../api/operations";
import type { ClaimReply, OauthStart, ServiceSession } from "../api/types";
import { insideShell, invoke } from "../native/bridge";

export const LISTENER_POLL_MS = 300;
export const CLAIM_EVERY_PASS = 20;
export const LONG_POLL_WAIT_MS = 20000;
export const ATTEMPT_LIMIT_MS = 360000;
export const CANCEL_MARKER = "oauth_cancelled";
export const TIMEOUT_TEXT = "Giriş zaman aşımına uğradı. Tekrar dene.";
export const POPUP_BLOCKED_TEXT = "Tarayıcı giriş penceresini engelledi.";

interface Attempt {
  finished: boolean;
  cancel: () => void;
  closePopup: () => void;
}

let current: Attempt | null = null;
/** Settles once the last attempt's own clean-up (listener stop) has run. */
let lastCleanup: Promise<void> = Promise.resolve();

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const cancelled = () => new Error(CANCEL_MARKER);
export const isCancel = (e: unknown) => e instanceof Error && e.message === CANCEL_MARKER;

const asSession = (r: ClaimReply): ServiceSession | null =>
  typeof r.token === "string" ? (r as ServiceSession) : null;

async function listenerRoad(att: Attempt, start: OauthStart): Promise<ServiceSession> {
  for (let pass = 0; ; pass++) {
    if (att.finished) throw cancelled();
    let code: string | null = null;
    try {
      code = await invoke("oauth_confirm_take", { state: start.state });
    } catch {
      code = null;
    }
    if (att.finished) throw cancelled();
    if (code || pass % CLAIM_EVERY_PASS === CLAIM_EVERY_PASS - 1) {
      const reply = await api.claimOauth({
        state: start.state,
        claimToken: start.claimToken,
        ...(code ? { confirmCode: code } : {}),
        waitMs: 0,
      });
      if (att.finished) throw cancelled();
      const s = asSession(reply);
      if (s) return s;
    }
    await sleep(LISTENER_POLL_MS);
  }
}

async function longPollRoad(att: Attempt, start: OauthStart): Promise<ServiceSession> {
  for (;;) {
    if (att.finished) throw cancelled();
    const reply = await api.claimOauth({ state: start.state, claimToken: start.claimToken, waitMs: LONG_POLL_WAIT_MS });
    if (att.finished) throw cancelled();
    const s = asSession(reply);
    if (s) return s;
  }
}

async function insideProgram(att: Attempt, onAuthUrl: (url: string) => void): Promise<ServiceSession> {
  let port: number | null = null;
  try {
    port = await invoke("oauth_confirm_listen");
  } catch {
    port = null;
  }
  try {
    if (att.finished) throw cancelled();
    const start = await api.startOauth(port);
    if (att.finished) throw cancelled();
    if (port != null) {
      await invoke("oauth_confirm_expect", { state: start.state }).catch(() => {});
    }
    onAuthUrl(start.authUrl);
    const appWindow = (await invoke("oauth_open", { authUrl: start.authUrl })) === true;
    let session: ServiceSession;
    try {
      session = port != null ? await listenerRoad(att, start) : await longPollRoad(att, start);
    } catch (e) {
      await invoke("oauth_finish", { windowTitle: null }).catch(() => {});
      throw e;
    }
    await invoke("oauth_finish", { windowTitle: appWindow ? start.windowTitle : null }).catch(() => {});
    return session;
  } finally {
    await invoke("oauth_confirm_stop").catch(() => {});
  }
}

async function outsideProgram(att: Attempt): Promise<ServiceSession> {
  const start = await api.startOauth(null);
  if (att.finished) throw cancelled();
  const popup = window.open(start.authUrl, "orvane-google", "width=520,height=640");
  if (!popup) throw new Error(POPUP_BLOCKED_TEXT);
  att.closePopup = () => popup.close();
  try {
    return await longPollRoad(att, start);
  } finally {
    popup.close();
  }
}

/**
 * One sign-in attempt. A new attempt waits for the previous attempt's
 * clean-up, so the old attempt's listener stop cannot end the new listener.
 */
export async function runSignIn(onAuthUrl: (url: string) => void): Promise<ServiceSession> {
  let rejectCancel: (e: Error) => void = () => {};
  const cancelP = new Promise<never>((_, reject) => {
    rejectCancel = reject;
  });
  const att: Attempt = {
    finished: false,
    cancel: () => rejectCancel(cancelled()),
    closePopup: () => {},
  };
  current = att;
  const previous = lastCleanup;
  const body = (async () => {
    await previous;
    if (att.finished) throw cancelled();
    return insideShell() ? insideProgram(att, onAuthUrl) : outsideProgram(att);
  })();
  lastCleanup = body.then(
    () => undefined,
    () => undefined,
  );
  let timer: ReturnType<typeof setTimeout> | null = null;
  const timeoutP = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(TIMEOUT_TEXT)), ATTEMPT_LIMIT_MS);
  });
  try {
    return await Promise.race([body, cancelP, timeoutP]);
  } finally {
    if (timer) clearTimeout(timer);
    att.finished = true;
    if (current === att) current = null;
  }
}

export function cancelSignIn(): void {
  const att = current;
  if (!att) return;
  att.finished = true;
  att.cancel();
  if (insideShell()) invoke("oauth_finish", { windowTitle: null }).catch(() => {});
  else att.closePopup();
}

export const signInRunning = () => current !== null;
