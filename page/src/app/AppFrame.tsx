import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Outlet, useLocation, useNavigate } from "@tanstack/react-router";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, Wallet } from "lucide-react";
import { Dialog } from "radix-ui";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { formatMoney } from "../i18n/format";
import { fill } from "../i18n/message";
import { useLanguage, useTexts } from "../i18n/language";
import { useSession } from "../session/store";
import { useRealtimeChannel } from "../realtime/useRealtime";
import { useRealtimeIndicator } from "../realtime/page";
import { checkForUpdate, clearResumeRecord, useUpdateOffer, writeResumeRecord } from "../update/update";
import { UpdatePanel } from "../update/UpdatePanel";
import { setStreamPaused, stopAllStreams } from "../stream/control";
import { remeasureSurface } from "../stream/surface";
import { Logo } from "../ui/Logo";
import { useDismissAll } from "../ui/dismissAll";
import { AccountDialog, type AccountTab } from "../account/AccountDialog";
import { useBalanceData } from "../balance/balanceData";
import { AcceptanceDialog } from "../legal/AcceptanceDialog";
import { CreditedDialog } from "../balance/CreditedDialog";
import { RentalBar } from "../rental/RentalBar";
import { JoinButton } from "../rental/JoinDialog";

export const STAGE_W = 1154;
export const STAGE_H = 900;

export function stageScale(width: number, height: number): number {
  const s = Math.min(width / STAGE_W, height / STAGE_H);
  return s >= 0.995 && s <= 1.02 ? 1 : s;
}

/** The scale of the stage inside `box` (the area left to the page, gutters excluded). */
function useStageScale(box: React.RefObject<HTMLDivElement | null>): number {
  const [scale, setScale] = useState(1);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const update = () => setScale(stageScale(el.clientWidth, el.clientHeight));
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    ro.observe(document.documentElement);
    window.addEventListener("resize", update);
    return () => {
      ro.disconnect();
      window.removeEventListener("resize", update);
    };
  }, [box]);
  return scale;
}

function RealtimeMark() {
  const t = useTexts();
  const state = useRealtimeIndicator();
  if (!state) return null;
  return (
    <span
      role="status"
      title={t.realtimeConnectingHint}
      aria-label={t.realtimeConnectingHint}
      data-testid="realtime-mark"
      data-state={state}
      className="flex h-8 w-8 items-center justify-center"
    >
      <svg
        width="20"
        height="20"
        viewBox="0 0 20 20"
        aria-hidden="true"
        fill="none"
        stroke="var(--orvane-gold)"
        strokeWidth="1.6"
        strokeLinecap="round"
      >
        <circle cx="10" cy="15" r="1.5" fill="var(--orvane-gold)" stroke="none" />
        <path d="M7 12a4.2 4.2 0 0 1 6 0" className="animate-orvane-signal" style={{ animationDelay: "0s" }} />
        <path d="M4.8 9.6a7.4 7.4 0 0 1 10.4 0" className="animate-orvane-signal" style={{ animationDelay: "0.5s" }} />
        <path d="M2.6 7.2a10.6 10.6 0 0 1 14.8 0" className="animate-orvane-signal" style={{ animationDelay: "1s" }} />
      </svg>
    </span>
  );
}

function UpdateControls({ leaseId }: { leaseId: string | null }) {
  const t = useTexts();
  const offer = useUpdateOffer();
  const client = useQueryClient();
  const [open, setOpen] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [started, setStarted] = useState(false);
  const running = (client.getQueryData<unknown[]>(keys.activeLeases) ?? []).length > 0;
  useEffect(() => {
    if (offer?.forced) setOpen(true);
  }, [offer]);
  const dismissable = !!offer && !offer.forced && !started;
  const close = () => {
    clearResumeRecord();
    setStreamPaused(false);
    setConfirmed(false);
    setOpen(false);
  };
  useDismissAll(open && dismissable, close);
  if (!offer) return null;
  return (
    <>
      <button
        type="button"
        className="orvane-chip px-3 py-1.5 text-orvane-gold-soft"
        title={fill(t.updateAvailableHint, { version: offer.version })}
        onClick={() => setOpen(true)}
      >
        {t.updateAvailable}
      </button>
      <Dialog.Root open={open} onOpenChange={(o) => (o ? setOpen(true) : dismissable && close())}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-40 bg-black/60" />
          <Dialog.Content
            className="orvane-dialog fixed top-1/2 left-1/2 z-50 -translate-x-1/2 -translate-y-1/2 rounded-2xl"
            aria-describedby={undefined}
          >
            <Dialog.Title className="sr-only">{t.updateAvailable}</Dialog.Title>
            <UpdatePanel
              compact
              update={offer}
              forced={offer.forced}
              autoStart={confirmed}
              warning={running && !confirmed ? t.updateWhileLive : null}
              onConfirm={
                running && !confirmed
                  ? () => {
                      setStreamPaused(true);
                      void stopAllStreams().then(() => setConfirmed(true));
                    }
                  : undefined
              }
              onStarted={() => {
                writeResumeRecord(leaseId);
                setStreamPaused(true);
                setStarted(true);
              }}
              // Only a running install holds the dialog; after a failure an optional offer may be skipped again.
              onFailed={() => setStarted(false)}
              onSkip={dismissable ? close : undefined}
            />
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}

/** The frame of every signed-in screen. */
export function AppFrame() {
  const t = useTexts();
  const lang = useLanguage();
  const session = useSession();
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  const box = useRef<HTMLDivElement>(null);
  const scale = useStageScale(box);
  // The stream surface is placed in device pixels, so a new scale moves it.
  useEffect(() => remeasureSurface(), [scale]);
  const toLogin = useCallback(() => void navigate({ to: "/login", replace: true }), [navigate]);
  useRealtimeChannel(session?.token ?? null, client, toLogin);
  useEffect(() => {
    void checkForUpdate();
  }, []);
  const balance = useQuery({ queryKey: keys.balance, queryFn: () => api.balance() });
  useBalanceData();
  const [accountOpen, setAccountOpen] = useState(false);
  const [accountTab, setAccountTab] = useState<AccountTab>("balance");
  const closeAccount = useCallback(() => setAccountOpen(false), []);
  const atHome = location.pathname === "/";
  const leaseMatch = /^\/leases\/([^/]+)/.exec(location.pathname);
  const leaseId = leaseMatch ? decodeURIComponent(leaseMatch[1]) : null;

  return (
    <div ref={box} className="orvane-app fixed inset-0 overflow-hidden">
      <div
        className="absolute top-0 left-0 flex origin-top-left flex-col"
        style={
          {
            width: STAGE_W,
            height: STAGE_H,
            transform: scale === 1 ? undefined : `scale(${scale})`,
            // What covers the window from inside the stage (orvane-cover) divides the window's size by it.
            "--stage-scale": scale,
          } as React.CSSProperties
        }
        data-testid="stage"
      >
        <header className="flex h-16 shrink-0 items-center gap-3 border-b border-[#e8c46a1a] px-4">
          <button
            type="button"
            className="orvane-x"
            aria-label={atHome ? "Orvane" : t.back}
            title={atHome ? "Orvane" : t.back}
            onClick={() => void navigate({ to: "/" })}
          >
            {atHome ? <Logo size={24} /> : <ArrowLeft size={20} className="text-orvane-nav" />}
          </button>
          <span className="text-lg font-semibold tracking-wide text-orvane-head">Orvane</span>
          <RentalBar currentId={leaseId} />
          <RealtimeMark />
          <UpdateControls leaseId={leaseId} />
          <JoinButton />
          <button
            type="button"
            className="orvane-chip flex items-center gap-2 px-3 py-1.5"
            aria-label={t.balance}
            title={t.balance}
            onClick={() => setAccountOpen(true)}
            data-testid="balance"
          >
            <Wallet size={16} className="text-orvane-gold" aria-hidden="true" />
            {balance.data ? (
              <span className="min-w-[10ch] text-right font-mono text-orvane-gold-hi tabular-nums">
                {formatMoney(balance.data.balanceMinor, lang)}
              </span>
            ) : (
              <span className="orvane-sk w-[10ch] animate-pulse" />
            )}
          </button>
        </header>
        <main className="min-h-0 flex-1">
          <Outlet />
        </main>
        <AccountDialog open={accountOpen} onClose={closeAccount} tab={accountTab} onTab={setAccountTab} />
        <CreditedDialog />
        <AcceptanceDialog />
      </div>
    </div>
  );
}
