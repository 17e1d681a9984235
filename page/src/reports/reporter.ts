import { ApiError, NetworkError } from "../api/errors";
import { refusedForGood } from "./refusal";
import { scrubText } from "./scrub";

export interface ReporterIdentity {
  source: string;
  appVersion?: string | null;
  platform?: string;
  installId?: string;
  context?: Record<string, string>;
}

export interface PageReportInput {
  kind: string;
  code?: string | null;
  message: string;
  detail?: string | null;
  context?: Record<string, string> | null;
  at?: string;
  appVersion?: string | null;
  platform?: string;
}

export interface PageReport {
  kind: string;
  code?: string;
  message: string;
  detail?: string;
  source: string;
  installId: string;
  appVersion?: string;
  platform: string;
  context?: Record<string, string>;
  at: string;
}

export const MAX_REPORTS_PER_PAGE = 20;
export const SEND_DELAY_MS = 1000;
export const RETRY_FIRST_MS = 5000;
export const RETRY_MAX_MS = 300000;

/** The upload itself; set by the start-up so this module needs no API import cycle. */
type Sender = (reports: PageReport[]) => Promise<unknown>;

const chars = (s: string) => [...s];
export const cutChars = (s: string, n: number) => {
  const c = chars(s);
  return c.length > n ? c.slice(0, n).join("") : s;
};

export function browserKind(ua: string): string {
  if (ua.includes("Firefox")) return "firefox";
  if (ua.includes("Edg/")) return "edge";
  if (ua.includes("Chrome")) return "chrome";
  if (ua.includes("Safari")) return "safari";
  return "browser";
}

function pageInstallId(): string {
  const key = "orvane.install-id";
  try {
    const stored = localStorage.getItem(key);
    if (stored && stored.length >= 8) return stored;
    const id = crypto.randomUUID();
    localStorage.setItem(key, id);
    return id;
  } catch {
    return crypto.randomUUID();
  }
}

function limitContext(ctx: Record<string, string>): Record<string, string> | undefined {
  const entries = Object.entries(ctx).slice(0, 12);
  if (entries.length === 0) return undefined;
  return Object.fromEntries(entries.map(([k, v]) => [cutChars(k, 40), cutChars(scrubText(String(v)), 200)]));
}

class Reporter {
  private identity: Required<Pick<ReporterIdentity, "source" | "platform" | "installId">> & ReporterIdentity = null!;
  private outgoing: PageReport[] = [];
  private early: { report: PageReportInput; key?: string }[] = [];
  private seen = new Set<string>();
  private accepted = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private busy = false;
  private retryDelay = RETRY_FIRST_MS;
  private sender: Sender | null = null;

  get initialised() {
    return this.identity !== null;
  }

  setSender(s: Sender) {
    this.sender = s;
  }

  init(id: ReporterIdentity) {
    if (this.identity) return;
    this.identity = {
      ...id,
      platform: id.platform ?? browserKind(navigator.userAgent),
      installId: id.installId ?? pageInstallId(),
    };
    window.addEventListener("online", () => {
      if (this.outgoing.length === 0) return;
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      void this.send();
    });
    const early = this.early;
    this.early = [];
    for (const e of early) this.add(e.report, e.key);
  }

  add(report: PageReportInput, dedupKey?: string) {
    if (!this.identity) {
      if (this.early.length < MAX_REPORTS_PER_PAGE)
        this.early.push({ report: { ...report, at: report.at ?? new Date().toISOString() }, key: dedupKey });
      return;
    }
    if (this.accepted >= MAX_REPORTS_PER_PAGE) return;
    const message = cutChars(scrubText(report.message ?? "").trim(), 2000) || "boş mesaj";
    const detail = report.detail ? cutChars(scrubText(report.detail), 20000) : undefined;
    const code = report.code ? cutChars(report.code.trim(), 80) || undefined : undefined;
    const key = dedupKey ?? `${report.kind}|${code ?? ""}|${message}`;
    if (this.seen.has(key)) return;
    this.seen.add(key);
    this.accepted++;
    const context = limitContext({ ...(this.identity.context ?? {}), ...(report.context ?? {}) });
    const appVersion = report.appVersion ?? this.identity.appVersion ?? undefined;
    const item: PageReport = {
      kind: report.kind,
      ...(code ? { code } : {}),
      message,
      ...(detail ? { detail } : {}),
      source: this.identity.source,
      installId: this.identity.installId,
      ...(appVersion ? { appVersion } : {}),
      platform: report.platform ?? this.identity.platform,
      ...(context ? { context } : {}),
      at: report.at ?? new Date().toISOString(),
    };
    this.outgoing.push(item);
    this.schedule(SEND_DELAY_MS);
  }

  private schedule(ms: number) {
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send();
    }, ms);
  }

  private async send() {
    if (this.busy || this.outgoing.length === 0 || !this.sender) return;
    const taken = this.outgoing;
    this.outgoing = [];
    this.busy = true;
    try {
      await this.sender(taken);
      this.busy = false;
      this.retryDelay = RETRY_FIRST_MS;
      if (this.outgoing.length) this.schedule(SEND_DELAY_MS);
    } catch (e) {
      this.busy = false;
      if (refusedForGood(e)) {
        if (this.outgoing.length) this.schedule(SEND_DELAY_MS);
        return;
      }
      this.outgoing = [...taken, ...this.outgoing];
      this.schedule(this.retryDelay);
      this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
    }
  }
}

let reporter = new Reporter();

/** Tests start every case from a fresh page life. */
export function resetReporterForTests(): void {
  reporter = new Reporter();
}

export function setReportSender(s: Sender): void {
  reporter.setSender(s);
}

export function initReporter(identity: ReporterIdentity): void {
  reporter.init(identity);
}

export function addPageReport(report: PageReportInput, dedupKey?: string): void {
  reporter.add(report, dedupKey);
}

function textOf(v: unknown): string {
  if (v instanceof Error) return v.message;
  if (typeof v === "string") return v;
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

export function reportError(error: unknown, context?: Record<string, string>): void {
  if (error instanceof ApiError) {
    const prefix = error.request ? `${error.request.method} ${error.request.path}: ` : "";
    addPageReport({
      kind: "error",
      code: `api.${error.status}.${error.code}`,
      message: prefix + error.message,
      context,
    });
    return;
  }
  if (error instanceof NetworkError) {
    const prefix = error.request ? `${error.request.method} ${error.request.path}: ` : "";
    addPageReport({ kind: "error", code: "network", message: prefix + textOf(error.cause), context }, "network");
    return;
  }
  if (error instanceof Error) {
    addPageReport({ kind: "error", code: error.name, message: error.message, detail: error.stack, context });
    return;
  }
  addPageReport({ kind: "error", code: "Error", message: textOf(error), context });
}

export function installPageHandlers(): void {
  window.addEventListener("error", (ev: ErrorEvent) => {
    const err = ev.error as Error | undefined;
    const message = err?.message || ev.message || "bilinmeyen hata";
    if (message.startsWith("ResizeObserver loop")) return;
    addPageReport({
      kind: "error",
      code: err?.name ?? "Error",
      message,
      detail: err?.stack,
      context: ev.filename ? { file: `${ev.filename}:${ev.lineno}` } : undefined,
    });
  });
  window.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    const r = ev.reason as { name?: string; message?: string; stack?: string } | undefined | null;
    const message = r == null ? "sebep yok" : r.message || textOf(r);
    addPageReport({ kind: "error", code: r?.name || "UnhandledRejection", message, detail: r?.stack });
  });
}

function logReport(level: "warn" | "error", args: unknown[]): void {
  const message = args.map(textOf).join(" ").trim() || "boş günlük satırı";
  const firstError = args.find((a): a is Error => a instanceof Error);
  addPageReport({ kind: "error", code: `log.${level}`, message, detail: firstError?.stack, context: { level } });
}

/** The page's logger: it never prints; warnings and errors become reports. */
export const logger = {
  info: (..._args: unknown[]) => {},
  warn: (...args: unknown[]) => logReport("warn", args),
  error: (...args: unknown[]) => logReport("error", args),
};

export function reportRenderError(
  kind: "caught" | "uncaught" | "recoverable",
  error: unknown,
  componentStack?: string,
): void {
  const e = error as { message?: string; stack?: string } | null;
  const detail = [e?.stack, componentStack ? `bileşen yığını:\n${componentStack}` : undefined]
    .filter(Boolean)
    .join("\n\n");
  addPageReport({
    kind: "error",
    code: `render.${kind}`,
    message: e?.message ?? textOf(error),
    detail: detail || undefined,
  });
}
