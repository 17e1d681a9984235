import { checkoutFrameUrl } from "../api/config";

// The card provider's script runs only inside a frame of another origin. The
// page hands that frame the publishable key and the payment's client secret,
// and learns from it, by messages whose origin and source are checked, whether
// the checkout loaded and when the customer finished paying.

export const CHECKOUT_MESSAGE = "orvane-checkout";

export type FrameReport =
  { kind: "hello" } | { kind: "ready" } | { kind: "failed"; reason: string } | { kind: "complete" };

/** Reads a message from the frame; anything else (or from anywhere else) is null. */
export function readFrameMessage(data: unknown): FrameReport | null {
  if (!data || typeof data !== "object") return null;
  const m = data as Record<string, unknown>;
  if (m.channel !== CHECKOUT_MESSAGE) return null;
  if (m.kind === "hello" || m.kind === "ready" || m.kind === "complete") return { kind: m.kind };
  if (m.kind === "failed") return { kind: "failed", reason: typeof m.reason === "string" ? m.reason : "" };
  return null;
}

export class CheckoutLoadError extends Error {
  constructor(reason: string) {
    super(reason);
    this.name = "CheckoutLoadError";
  }
}

export interface CheckoutFrame {
  /** The frame element, to be placed where the checkout shows. */
  readonly element: HTMLIFrameElement;
  /** Settles once the frame's checkout is ready, or fails with a CheckoutLoadError. */
  readonly ready: Promise<void>;
  destroy(): void;
}

/**
 * Starts the checkout frame for one payment. `onComplete` runs once, when the
 * frame says the payment was finished.
 */
export function openCheckoutFrame(publishableKey: string, clientSecret: string, onComplete: () => void): CheckoutFrame {
  const address = checkoutFrameUrl();
  const element = document.createElement("iframe");
  element.title = "Stripe";
  element.className = "h-full w-full border-0";
  element.setAttribute("data-testid", "checkout-frame");
  let settle: { ok: () => void; fail: (e: Error) => void } | null = null;
  const ready = new Promise<void>((ok, fail) => (settle = { ok, fail }));
  let destroyed = false;
  let completed = false;
  if (!address) {
    settle!.fail(new CheckoutLoadError("checkout frame unavailable"));
    return { element, ready, destroy: () => {} };
  }
  const url = new URL(address, location.href);
  url.searchParams.set("parent", location.origin);
  // Written out: a URL of the program's own scheme answers "null" as its origin.
  const origin = `${url.protocol}//${url.host}`;
  const onMessage = (ev: MessageEvent) => {
    if (ev.origin !== origin || ev.source !== element.contentWindow) return;
    const report = readFrameMessage(ev.data);
    if (!report) return;
    if (report.kind === "hello") {
      element.contentWindow?.postMessage(
        { channel: CHECKOUT_MESSAGE, kind: "start", publishableKey, clientSecret },
        origin,
      );
      return;
    }
    if (report.kind === "ready") settle?.ok();
    else if (report.kind === "failed") settle?.fail(new CheckoutLoadError(report.reason));
    else if (!completed) {
      completed = true;
      onComplete();
    }
    if (report.kind !== "complete") settle = null;
  };
  window.addEventListener("message", onMessage);
  element.src = url.toString();
  element.addEventListener("error", () => settle?.fail(new CheckoutLoadError("checkout frame did not load")));
  return {
    element,
    ready,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      window.removeEventListener("message", onMessage);
      element.contentWindow?.postMessage({ channel: CHECKOUT_MESSAGE, kind: "destroy" }, origin);
      element.remove();
      settle?.fail(new CheckoutLoadError("destroyed"));
      settle = null;
    },
  };
}
