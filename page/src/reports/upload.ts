import { api } from "../api/operations";
import type { ApiError } from "../api/errors";
import { appVersion, insideShell, invoke, listenNative } from "../native/bridge";
import { refusedForGood } from "./refusal";
import { initReporter, logger, setReportSender } from "./reporter";
import { scrubText } from "./scrub";
import type { PendingReports, QueuedReport } from "../native/commands";

export type { PendingReports, QueuedReport } from "../native/commands";

export const QUEUE_RETRY_FIRST_MS = 30000;
export const QUEUE_RETRY_MAX_MS = 900000;
export const QUEUED_DEBOUNCE_MS = 5000;
// A report the service refuses for good this many times is dropped from the program's queue.
export const QUEUE_FINAL_REFUSALS = 3;

const pageLoadedAt = Date.now();

const errText = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : JSON.stringify(e));

export function logToProgram(level: "info" | "warn" | "error", message: string): void {
  if (!insideShell()) return;
  invoke("log_client_line", { level, message }).catch(() => {});
}

setReportSender((reports) => api.report({ reports }));

let running = false;
let again = false;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = QUEUE_RETRY_FIRST_MS;
let runningVersion: string | null = null;
let onlineHooked = false;
const finalRefusals = new Map<string, number>();

// Counts one final refusal of each report; those refused often enough are acknowledged (dropped)
// so that they are not sent for ever. Answers whether every report was dropped.
async function dropRefused(reports: QueuedReport[], e: ApiError): Promise<boolean> {
  const given = reports.filter((r) => {
    const n = (finalRefusals.get(r.id) ?? 0) + 1;
    finalRefusals.set(r.id, n);
    return n >= QUEUE_FINAL_REFUSALS;
  });
  if (given.length === 0) return false;
  await invoke("ack_client_reports", { ids: given.map((r) => r.id) });
  for (const r of given) finalRefusals.delete(r.id);
  logToProgram(
    "warn",
    `hata raporu sunucu tarafından reddedildi (HTTP ${e.status}): ${given.length} rapor kuyruktan çıkarıldı`,
  );
  return given.length === reports.length;
}

async function sendQueued(pending: PendingReports, reports: QueuedReport[]): Promise<void> {
  const items = reports.map((r) => ({
    source: "desktop",
    kind: r.kind,
    ...(r.code != null ? { code: r.code } : {}),
    message: scrubText(r.message),
    ...(r.detail ? { detail: scrubText(r.detail) } : {}),
    ...((r.appVersion ?? runningVersion) ? { appVersion: r.appVersion ?? runningVersion } : {}),
    platform: pending.platform,
    installId: pending.installId,
    ...(r.context != null ? { context: r.context } : {}),
    at: r.at,
  }));
  let content = "";
  try {
    content = (await invoke("log_bundle")).content ?? "";
  } catch {
    content = "";
  }
  const note = reports.some((r) => r.attachLog || r.kind !== "error") ? "çökme" : "hata";
  try {
    await api.report(content.trim() ? { reports: items, attachment: { note, content } } : { reports: items });
    return;
  } catch (e) {
    logToProgram("warn", `hata raporu günlükle gönderilemedi: ${errText(e)}. Eksiz deneniyor`);
  }
  try {
    await api.report({ reports: items });
  } catch (e) {
    logToProgram("warn", `hata raporu gönderilemedi: ${errText(e)}. Kuyrukta kaldı, yeniden denenecek`);
    throw e;
  }
}

function scheduleRetry(): void {
  if (retryTimer) return;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void uploadQueuedReports();
  }, retryDelay);
  retryDelay = Math.min(retryDelay * 2, QUEUE_RETRY_MAX_MS);
  if (!onlineHooked) {
    onlineHooked = true;
    window.addEventListener("online", () => {
      if (!retryTimer) return;
      clearTimeout(retryTimer);
      retryTimer = null;
      void uploadQueuedReports();
    });
  }
}

export async function uploadQueuedReports(): Promise<void> {
  if (running) {
    again = true;
    return;
  }
  running = true;
  again = false;
  let result: "empty" | "sent" | "dropped" | "failed" = "empty";
  try {
    const pending = await invoke("pending_client_reports");
    // A panic of this very run stays queued for the next start's crash detection.
    const reports = pending.reports.filter(
      (r) => !(r.kind === "panic" && Date.parse(r.at) >= Math.floor(pageLoadedAt / 1000) * 1000),
    );
    if (reports.length > 0) {
      try {
        await sendQueued(pending, reports);
        result = "sent";
      } catch (e) {
        result = refusedForGood(e) && (await dropRefused(reports, e)) ? "dropped" : "failed";
      }
      if (result === "sent") await invoke("ack_client_reports", { ids: reports.map((r) => r.id) });
    }
    if (result === "failed") scheduleRetry();
    else retryDelay = QUEUE_RETRY_FIRST_MS;
  } catch (e) {
    logToProgram("warn", `hata raporu kuyruğu işlenemedi: ${errText(e)}`);
  } finally {
    running = false;
  }
  if (result === "sent" && again) await uploadQueuedReports();
}

export async function startReportUpload(): Promise<void> {
  if (!insideShell()) return;
  let pending: PendingReports;
  try {
    const [p, v] = await Promise.all([invoke("pending_client_reports"), appVersion().catch(() => null)]);
    pending = p;
    runningVersion = v;
    initReporter({ source: "desktop", appVersion: v, platform: p.platform, installId: p.installId });
  } catch {
    initReporter({ source: "desktop" });
    logger.error("[orvane] hata raporu kuyruğu okunamadı");
    return;
  }
  if (pending.reports.length > 0) void uploadQueuedReports();
  let timer: ReturnType<typeof setTimeout> | null = null;
  try {
    await listenNative("client-report-queued", () => {
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        void uploadQueuedReports();
      }, QUEUED_DEBOUNCE_MS);
    });
  } catch {
    logger.error("[orvane] hata raporu kuyruğu dinlenemedi");
  }
}

export async function sendLogBundle(note: string): Promise<boolean> {
  if (!insideShell()) return false;
  try {
    const [bundle, version] = await Promise.all([invoke("log_bundle"), appVersion().catch(() => null)]);
    if (!bundle.content || !bundle.content.trim()) return false;
    await api.sendLogs({
      source: "desktop",
      installId: bundle.installId,
      platform: bundle.platform,
      appVersion: version,
      note,
      content: bundle.content,
    });
    return true;
  } catch (e) {
    logger.error("[orvane] günlük paketi gönderilemedi");
    logToProgram("error", `günlük paketi gönderilemedi: ${errText(e)}`);
    return false;
  }
}
