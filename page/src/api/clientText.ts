import { appVersion, insideShell, invoke } from "../native/bridge";

export function platformWord(ua: string): string {
  if (ua.includes("Windows")) return "windows";
  if (ua.includes("Mac")) return "macos";
  return "linux";
}

export async function buildClientText(): Promise<string> {
  if (!insideShell()) return "desktop/dev browser";
  try {
    const version = await appVersion();
    if (!version) return "desktop/unknown";
    let installId: string | null = null;
    try {
      installId = await invoke("client_install_id");
    } catch {
      installId = null;
    }
    return `desktop/${version} ${platformWord(navigator.userAgent)}${installId ? ` kurulum=${installId}` : ""}`;
  } catch {
    return "desktop/unknown";
  }
}
