import { insideShell, invoke } from "../native/bridge";

/** Used only outside the desktop shell when no configuration file answers. */
export const DEVELOPMENT_API_BASE = "http://127.0.0.1:8787";

let apiBase = "";

export const currentApiBase = () => apiBase;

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
      if (typeof c?.apiBaseUrl === "string" && c.apiBaseUrl !== "") base = c.apiBaseUrl;
    } catch {
      // fall through to the other sources
    }
  }
  if (!base) {
    try {
      const res = await fetch("/__orvane-config.json", { headers: { accept: "application/json" } });
      if (res.ok) {
        const c = (await res.json()) as { apiBaseUrl?: unknown };
        if (typeof c?.apiBaseUrl === "string" && c.apiBaseUrl !== "") base = c.apiBaseUrl;
      }
    } catch {
      // no configuration file
    }
  }
  apiBase = (base || DEVELOPMENT_API_BASE).replace(/\/+$/, "");
  return apiBase;
}
