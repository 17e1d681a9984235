import { insideShell, invoke } from "../native/bridge";
import type { Language } from "../i18n/language";

/** The service website's agreement page in the page's language. */
export const WEBSITE_BASE = "https://orvane.com";
export const agreementPage = (lang: Language) =>
  `${WEBSITE_BASE}${lang === "tr" ? "/kullanici-sozlesmesi" : "/en/terms"}`;

/** Opens an https address in the user's browser. */
export async function openPaymentPage(url: string): Promise<void> {
  if (insideShell()) {
    await invoke("open_payment_page", { url });
    return;
  }
  const w = window.open(url, "_blank");
  if (!w) throw new Error("tarayıcı engelledi");
  // The opened tab gets no handle back to this page.
  w.opener = null;
}
