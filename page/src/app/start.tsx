import { StrictMode, useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { configureApi } from "../api/client";
import { buildClientText } from "../api/clientText";
import { queryClient } from "../session/queryClient";
import { currentLanguage, loadLanguage } from "../i18n/language";
import { insideShell, listenScoped, nativeWindow, setBridgeWarn } from "../native/bridge";
import { installCloseHandler } from "../desktop/closeHandler";
import { useQuitState } from "../desktop/exit";
import { QuitOverlay } from "../desktop/QuitDialog";
import { watchStartupStatus } from "../desktop/startupStatus";
import { TrayBridge } from "../desktop/tray";
import { reviveRealtime } from "../realtime/useRealtime";
import { installPageHandlers, logger, reportRenderError } from "../reports/reporter";
import { startReportUpload } from "../reports/upload";
import { startStreamPrefs } from "../stream/pagePrefs";
import { endSessionForError, getSession, loadStoredSession } from "../session/store";
import { checkForUpdate, HOURLY_MS, maybeCheckForUpdate, type UpdateOffer } from "../update/update";
import { UpdatePanel } from "../update/UpdatePanel";
import { createAppRouter, type AppRouter } from "./router";
import { resolveApiBase } from "../api/config";
import { discoverService } from "./discovery";
import { chooseStartRental } from "./startRental";

function QuitLayer() {
  return useQuitState() === "closing" ? <QuitOverlay /> : null;
}

function Application({ router }: { router: AppRouter }) {
  useEffect(() => {
    if (!insideShell()) return;
    const hourly = setInterval(() => void maybeCheckForUpdate(), HOURLY_MS);
    const onFocus = () => void maybeCheckForUpdate();
    window.addEventListener("focus", onFocus);
    const stopShown = listenScoped("app:shown", () => void maybeCheckForUpdate());
    return () => {
      clearInterval(hourly);
      window.removeEventListener("focus", onFocus);
      stopShown();
    };
  }, []);
  const openLease = useCallback(
    (leaseId: string) => void router.navigate({ to: "/leases/$leaseId", params: { leaseId } }),
    [router],
  );
  return (
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
      <TrayBridge onOpenLease={openLease} />
      <QuitLayer />
    </QueryClientProvider>
  );
}

function StartUpdate({ offer, onSkip }: { offer: UpdateOffer | null; onSkip: () => void }) {
  return (
    <div className="orvane-app flex h-screen items-center justify-center">
      <UpdatePanel update={offer} autoStart={!!offer} forced={offer?.forced} onSkip={offer ? onSkip : undefined} />
    </div>
  );
}

function StartGate({ check, router }: { check: Promise<UpdateOffer | null>; router: AppRouter }) {
  const [phase, setPhase] = useState<"wait" | "checking" | "offer" | "app">("wait");
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  useEffect(() => {
    let done = false;
    const timer = setTimeout(() => !done && setPhase("checking"), 400);
    void check.then(async (found) => {
      done = true;
      clearTimeout(timer);
      if (found) {
        setOffer(found);
        setPhase("offer");
        return;
      }
      await chooseStartRental(queryClient);
      setPhase("app");
    });
    return () => clearTimeout(timer);
  }, [check]);
  if (phase === "wait") return null;
  if (phase === "checking") return <StartUpdate offer={null} onSkip={() => {}} />;
  if (phase === "offer")
    return <StartUpdate offer={offer} onSkip={() => void chooseStartRental(queryClient).then(() => setPhase("app"))} />;
  return <Application router={router} />;
}

export async function startPage(): Promise<void> {
  installPageHandlers();
  setBridgeWarn((m) => logger.warn(m));
  loadLanguage();
  document.documentElement.lang = currentLanguage();
  if (navigator.userAgent.includes("Chrome")) document.documentElement.dataset.engine = "chromium";

  await loadStoredSession();
  const baseUrl = await resolveApiBase();
  const router = createAppRouter();
  configureApi({
    baseUrl,
    getToken: () => getSession()?.token ?? null,
    client: await buildClientText(),
    onUnauthorized: (error) => {
      if (!getSession()) return;
      endSessionForError(error);
      void router.navigate({ to: "/login", replace: true });
    },
  });

  void discoverService();
  void startReportUpload();
  startStreamPrefs();

  if (insideShell()) {
    void installCloseHandler();
    void nativeWindow
      .onFocusChanged((focused) => {
        if (!focused) return;
        reviveRealtime();
        void maybeCheckForUpdate();
      })
      .catch(() => {});
  }
  void watchStartupStatus();

  const rootEl = document.getElementById("root");
  if (!rootEl) throw new Error("#root bulunamadı");
  const root = createRoot(rootEl, {
    onCaughtError: (error, info) => reportRenderError("caught", error, info.componentStack),
    onUncaughtError: (error, info) => reportRenderError("uncaught", error, info.componentStack),
    onRecoverableError: (error, info) => reportRenderError("recoverable", error, info.componentStack),
  });
  root.render(
    <StrictMode>
      <StartGate check={checkForUpdate()} router={router} />
    </StrictMode>,
  );
}
