import { insideShell, invoke } from "../native/bridge";

/** Used only outside the desktop shell when no configuration file answers. */
export const DEVELOPMENT_API_BASE = "http://127.0.0.1:8787";

let apiBase = "";
let checkoutUrl: string | null = null;

export const currentApiBase = () => apiBase;

/** Where the program serves the checkout frame, unless its configuration names another address. */
export const PROGRAM_CHECKOUT_URL = "orvane-checkout://localhost/frame.html";

/**
 * The address of the card checkout's frame document. It is served from an
 * origin of its own, so the provider's script never runs in the page's frame
 * (where the native bridge is reachable). Null when nothing serves it.
 */
export const checkoutFrameUrl = () => checkoutUrl;

const textOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function isDevelopmentApi(address: string = apiBase): boolean {
  try {
    const host = new URL(address).hostname;
    return host.includes(".dev.") || host === "localhost" || host === "127.0.0.1";
  } catch {
    return false;
  }
}

export async function resolveApiBase(): Promise<string> {
  let base = "";
  if (insideShell()) {
    try {
      const c = await invoke("app_config");
      base = textOf(c?.apiBaseUrl) ?? "";
      checkoutUrl = textOf(c?.checkoutUrl) ?? PROGRAM_CHECKOUT_URL;
    } catch {
      // the other sources may still name the service
      checkoutUrl = PROGRAM_CHECKOUT_URL;
    }
  }
  if (!base) {
    try {
      const res = await fetch("/__orvane-config.json", { headers: { accept: "application/json" } });
      if (res.ok) {
        const c = (await res.json()) as { apiBaseUrl?: unknown; checkoutUrl?: unknown };
        base = textOf(c?.apiBaseUrl) ?? "";
        checkoutUrl ??= textOf(c?.checkoutUrl);
      }
    } catch {
      // no configuration file
    }
  }
  apiBase = (base || DEVELOPMENT_API_BASE).replace(/\/+$/, "");
  return apiBase;
}
