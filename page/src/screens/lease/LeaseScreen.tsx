import { useEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate, useParams } from "@tanstack/react-router";
import { Pencil, RotateCcw, Settings, TriangleAlert } from "lucide-react";
import { api } from "../../api/operations";
import { keys } from "../../api/keys";
import { isApiError } from "../../api/errors";
import { leaseDisplayName, type Lease } from "../../api/types";
import { formatMoney, formatRemaining } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import { TopUpDialog } from "../../balance/TopUpPanel";
import {
  connectLease,
  forgetLease,
  restartLeaseStream,
  useBitrateDrop,
  useFailureReason,
  useGuestRemoved,
  useIdentityChangedHost,
  useLeaseStreamState,
  useStreamPaused,
} from "../../stream/control";
import { setFullscreen, useFullscreen } from "../../stream/fullscreen";
import { setInputScope } from "../../stream/inputScope";
import { useKeysBlocked } from "../../stream/capture";
import { usePageOverlayOpen } from "../../stream/pageOverlays";
import type { OverlayTone } from "../../stream/overlay";
import { useWindowHidden } from "../../desktop/exit";
import { useSession } from "../../session/store";
import { isOwn, offerLabel } from "../../rental/catalog";
import { countdownText, elapsedText } from "../../rental/barOrder";
import { landingAfterLeave, ownAccess } from "../../rental/leaseRules";
import { renewalShortfall } from "../../rental/renewal";
import { balanceQuery, catalogQuery, leasesQuery, refreshLeasesAndBalance } from "../../rental/queries";
import { useNow } from "../../rental/useNow";
import { GameIcon } from "../home/HomeScreen";
import { EndDialog } from "./EndDialog";
import { RestartDialog } from "./RestartDialog";
import { NameDialog } from "./NameDialog";
import { SettingsDialog } from "./SettingsDialog";
import { StreamTab } from "./StreamTab";
import { streamPrefs } from "../../stream/pagePrefs";
import { qualityKey } from "../../stream/streamPrefs";
import { scopeName } from "./InviteTab";
import { StreamArea } from "./StreamArea";
import { AudioButton, BitrateChip, FullscreenButton, IdentityDialog, StreamFigures } from "./StreamParts";
import { RESTART_WINDOW_MS, useStreamScreen } from "./useStreamScreen";
import type { EndedSummary, SeenRenewal } from "./streamOutcome";

const ANNOUNCE_MS = 6000;

interface Remembered {
  name: string | null;
  game: Lease["game"];
  planLabel: string;
}

interface Summary extends EndedSummary {
  name?: string | null;
  game?: { id?: string; name: string; iconUrl?: string | null };
  planName?: string;
  [k: string]: unknown;
}

const two = (n: number) => String(n).padStart(2, "0");

const planLabel = (l: Lease, lang: "tr" | "en") => (l.plan ? offerLabel(l.plan, lang) : "");

/** One rental, own or joined: its header card and, below, the stream area. */
export function LeaseScreen() {
  const { leaseId } = useParams({ from: "/app/leases/$leaseId" });
  return <LeaseView key={leaseId} leaseId={leaseId} />;
}

function LeaseView({ leaseId }: { leaseId: string }) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  const navigate = useNavigate();
  const leases = useQuery(leasesQuery);
  const catalog = useQuery(catalogQuery).data;
  const balance = useQuery(balanceQuery).data?.balanceMinor ?? null;
  const list = leases.data;
  const lease = list?.find((l) => l.id === leaseId) ?? null;
  const now = useNow(!!lease);
  const fullscreen = useFullscreen();
  const guestRemoved = useGuestRemoved(leaseId);
  const remembered = useRef<Remembered | null>(null);
  const wasJoined = useRef(false);
  const [leaving, setLeaving] = useState(false);
  const [dialog, setDialog] = useState<"none" | "end" | "restart" | "name" | "settings" | "topup">("none");
  const [restartedAt, setRestartedAt] = useState<number | null>(null);
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const seen = useRef<SeenRenewal | null>(null);
  const state = useLeaseStreamState(leaseId);
  const failureReason = useFailureReason(leaseId);
  const identityHost = useIdentityChangedHost(leaseId);
  const paused = useStreamPaused();
  const overlayOpen = usePageOverlayOpen();
  const windowHidden = useWindowHidden();
  const signedIn = !!useSession();
  const live = state === "live";
  const captured = useKeysBlocked(live && !fullscreen);
  const [announce, setAnnounce] = useState<"view" | "full" | null>(null);
  if (lease) {
    remembered.current = { name: lease.name, game: lease.game, planLabel: planLabel(lease, lang) };
    wasJoined.current = !isOwn(lease);
    seen.current = { autoRenew: lease.autoRenew, paidThrough: lease.paidThrough };
  }
  const guestOver = !!list && !lease && wasJoined.current && !leaving;
  const summary = useQuery({
    queryKey: keys.leaseSummary(leaseId),
    queryFn: () => api.leaseSummary(leaseId) as Promise<Summary>,
    enabled: !!list && !lease && !guestOver,
    retry: (n, e) => !(isApiError(e) && e.status === 404) && n < 3,
    meta: { expectedCodes: ["not_found"] },
  });

  // The native input follows the user's own access on this rental; a change on a joined one is announced for a while.
  const access = ownAccess(lease);
  const joined = !!lease && !isOwn(lease);
  useEffect(() => setInputScope(access), [access]);
  // Rentals of a plan without a GPU start at a lighter mode until the user picks one.
  // A rental read from its summary alone may come without its game or plan.
  const planKey = lease?.game && lease.plan ? qualityKey(lease.game.id, lease.plan.id) : null;
  const planHasGpu = !!lease?.plan && lease.plan.gpu !== null;
  const streamKey = planKey ?? "";
  const drop = useBitrateDrop(leaseId, streamKey);
  useEffect(() => {
    if (planKey) streamPrefs.registerPlanDefault(planKey, planHasGpu);
  }, [planKey, planHasGpu]);
  const shownAccess = useRef(access);
  useEffect(() => {
    if (shownAccess.current === access) return;
    shownAccess.current = access;
    if (!joined) return setAnnounce(null);
    setAnnounce(access);
    const id = setTimeout(() => setAnnounce(null), ANNOUNCE_MS);
    return () => clearTimeout(id);
  }, [access, joined]);

  // After leaving a joined rental the user lands on their earliest own rental, or home.
  useEffect(() => {
    if (leaving && list && !lease) {
      const to = landingAfterLeave(list, leaseId);
      void (to
        ? navigate({ to: "/leases/$leaseId", params: { leaseId: to }, replace: true })
        : navigate({ to: "/", replace: true }));
    }
  }, [leaving, list, lease, leaseId, navigate]);

  const shortfall = lease && isOwn(lease) ? renewalShortfall(lease, balance, now, list ?? []) : null;
  const left = shortfall
    ? shortfall.secondsLeft === 0
      ? t.renewalWaitingShort
      : formatRemaining(shortfall.secondsLeft, lang)
    : "";

  // The notice over a full-screen stream: the renewal warning first, then a changed guest access.
  const notice: { primary: string; secondary: string; tone: OverlayTone } | null = shortfall
    ? {
        primary: shortfall.secondsLeft === 0 ? t.renewalWaitingOverlay : fill(t.renewalOverlay, { left }),
        secondary: t.renewalOverlayExit,
        tone: "warning",
      }
    : announce
      ? {
          primary: fill(t.guestScopeChanged, { access: scopeName(announce, t) }),
          secondary: announce === "full" ? t.guestScopeFullEffect : t.guestScopeViewEffect,
          tone: "neutral",
        }
      : null;

  // A restart asked for counts until the service reports the game closed, or for a short while.
  const restartAsked = restartedAt !== null && now - restartedAt < RESTART_WINDOW_MS && !lease?.gameClosedSince;
  useEffect(() => {
    if (restartedAt === null) return;
    if (lease?.gameClosedSince) return setRestartedAt(null);
    const id = setTimeout(() => setRestartedAt(null), Math.max(0, restartedAt + RESTART_WINDOW_MS - Date.now()));
    return () => clearTimeout(id);
  }, [restartedAt, lease?.gameClosedSince]);
  const restarting = lease?.status === "active" && (!!lease.gameClosedSince || restartAsked);

  const displayName = lease ? leaseDisplayName(lease) : "";
  useStreamScreen({
    leaseId,
    lease,
    listLoaded: !!list,
    signedIn,
    qualityKey: streamKey,
    state,
    restarting,
    box,
    windowVisible: !windowHidden,
    paused,
    fullscreen,
    overlayOpen,
    displayName,
    notice,
    texts: t,
    client,
  });

  const leave = useMutation({
    mutationFn: () => api.leaveLease(leaseId),
    onMutate: () => setLeaving(true),
    onSuccess: () => {
      forgetLease(leaseId);
      setFullscreen(false);
      refreshLeasesAndBalance(client);
    },
    onError: () => setLeaving(false),
  });

  if (!list) return <section className="h-full" data-testid="lease" data-lease-id={leaseId} />;
  if (!lease && summary.isError && !guestOver)
    return (
      <section
        className="flex h-full flex-col items-center justify-center gap-2"
        data-testid="lease"
        data-lease-id={leaseId}
      >
        <div className="orvane-card flex flex-col items-center gap-2 rounded-2xl p-6" data-testid="lease-gone">
          <h2 className="text-lg text-orvane-head">{t.leaseGone}</h2>
          <p className="text-sm text-orvane-sub">{t.leaseGoneSub}</p>
          <button
            type="button"
            className="orvane-gold rounded-xl px-4 py-2 text-sm"
            onClick={() => void navigate({ to: "/" })}
            data-testid="lease-gone-back"
          >
            {t.back}
          </button>
        </div>
      </section>
    );
  if (guestOver)
    return (
      <section
        className="flex h-full flex-col items-center justify-center gap-2"
        data-testid="lease"
        data-lease-id={leaseId}
      >
        <div className="orvane-card flex flex-col items-center gap-2 rounded-2xl p-6" data-testid="guest-over">
          <h2 className="text-lg text-orvane-head">{guestRemoved ? t.guestRemovedTitle : t.guestEndedTitle}</h2>
          <p className="text-sm text-orvane-sub">{guestRemoved ? t.guestRemovedSub : t.guestEndedSub}</p>
          <button
            type="button"
            className="orvane-gold rounded-xl px-4 py-2 text-sm"
            onClick={() => void navigate({ to: "/" })}
          >
            {t.close}
          </button>
        </div>
      </section>
    );

  const info = lease
    ? { name: lease.name, game: lease.game, planLabel: planLabel(lease, lang) }
    : summary.data
      ? {
          name: summary.data.name ?? null,
          game: {
            id: summary.data.game?.id ?? "",
            name: summary.data.game?.name ?? "",
            iconUrl: summary.data.game?.iconUrl ?? null,
          },
          planLabel: summary.data.planName ?? "",
        }
      : remembered.current;
  const own = lease ? isOwn(lease) : !wasJoined.current;
  const icon =
    lease?.game.iconUrl ??
    remembered.current?.game.iconUrl ??
    catalog?.games?.find((g) => g.id === info?.game.id)?.iconUrl ??
    null;
  const active = lease?.status === "active";
  const pending = lease?.status === "pending";
  const canRestart = active && !restarting;
  const endAt = lease?.scheduledEndAt ? new Date(lease.scheduledEndAt) : null;

  return (
    <section className="flex h-full flex-col gap-3 p-4" data-testid="lease" data-lease-id={leaseId}>
      {info && !fullscreen && (
        <div className="orvane-card flex items-center gap-3 rounded-2xl p-3" data-testid="lease-header">
          <GameIcon url={icon} size={40} />
          <div className="min-w-0">
            <div className="flex items-center gap-1">
              <h1 className="truncate font-semibold text-orvane-head" data-testid="lease-title">
                {leaseDisplayName(info)}
              </h1>
              {lease && (
                <button
                  type="button"
                  className="orvane-x"
                  title={t.nicknameEdit}
                  aria-label={t.nicknameEdit}
                  onClick={() => setDialog("name")}
                  data-testid="name-edit"
                >
                  <Pencil size={14} aria-hidden="true" />
                </button>
              )}
            </div>
            <p className="text-xs text-orvane-sub" data-testid="lease-plan">
              {info.planLabel}
              {lease && own
                ? ` · ${formatMoney(lease.periodRateMinor, lang)} ${t.periodUnit[lease.billingPeriod]}`
                : ""}
            </p>
          </div>
          {endAt && lease?.scheduledEndAt && (
            <span
              className="orvane-chip px-2 py-1 text-xs"
              title={fill(t.noticeTitle, { time: `${two(endAt.getHours())}:${two(endAt.getMinutes())}` })}
              data-testid="ending-chip"
            >
              {t.noticeLabel} <span className="font-mono">{countdownText(lease.scheduledEndAt, now)}</span>
            </span>
          )}
          {lease && drop && <BitrateChip drop={drop} />}
          {shortfall && (
            <span
              className="orvane-chip flex items-center gap-1 px-2 py-1 text-xs text-orvane-danger-text"
              title={
                shortfall.secondsLeft === 0
                  ? fill(t.renewalWaitingTitle, { short: formatMoney(shortfall.missingMinor, lang) })
                  : fill(t.renewalWarnTitle, { left, short: formatMoney(shortfall.missingMinor, lang) })
              }
              data-testid="renewal-warning"
            >
              <TriangleAlert size={14} aria-hidden="true" />
              {t.renewalWarnLabel} <span className="font-mono">{left}</span>
              <button
                type="button"
                className="ml-1 text-orvane-gold-soft hover:underline"
                onClick={() => setDialog("topup")}
              >
                {t.topUp}
              </button>
            </span>
          )}
          {active && lease && (
            <span className="flex items-center gap-3 text-xs" data-testid="figures">
              <span>
                {t.elapsed} <span className="font-mono">{elapsedText(lease.activatedAt, now)}</span>
              </span>
              {own ? (
                <span>
                  {t.spent} <span className="font-mono">{formatMoney(lease.spentMinor, lang)}</span>
                </span>
              ) : (
                <span
                  className="orvane-chip px-2 py-0.5"
                  title={access === "full" ? t.guestScopeFullEffect : t.guestScopeViewEffect}
                  data-testid="access-chip"
                >
                  {t.guestScopeLabel} · {scopeName(access, t)}
                </span>
              )}
              {!shortfall && <StreamFigures live={live} />}
            </span>
          )}
          <span className="ml-auto flex items-center gap-2">
            <button
              type="button"
              className="orvane-x"
              title={t.settings}
              aria-label={t.settings}
              onClick={() => setDialog("settings")}
              data-testid="settings-open"
            >
              <Settings size={16} aria-hidden="true" />
            </button>
            <AudioButton live={live} />
            {own && (
              <button
                type="button"
                className="orvane-x disabled:opacity-40"
                disabled={!canRestart}
                title={canRestart ? t.restartGame : t.restartGameLater}
                aria-label={t.restartGame}
                onClick={() => setDialog("restart")}
                data-testid="restart-open"
              >
                <RotateCcw size={16} aria-hidden="true" />
              </button>
            )}
            <FullscreenButton live={live} />
            {!own && (
              <button
                type="button"
                className="orvane-chip px-3 py-1.5 text-sm disabled:opacity-40"
                disabled={leave.isPending}
                onClick={() => leave.mutate()}
                data-testid="guest-leave"
              >
                {t.guestLeave}
              </button>
            )}
            {own && (
              <button
                type="button"
                className="orvane-chip px-3 py-1.5 text-sm text-orvane-danger-text disabled:opacity-40"
                disabled={!lease}
                title={lease ? undefined : t.endRentalLater}
                onClick={() => setDialog("end")}
                data-testid="end-open"
              >
                {pending ? t.cancelRental : t.endRental}
              </button>
            )}
          </span>
        </div>
      )}
      <StreamArea
        lease={lease}
        summary={summary.data ?? null}
        seen={seen.current}
        state={state}
        reason={failureReason}
        paused={paused}
        restarting={restarting}
        fullscreen={fullscreen}
        captured={captured}
        guest={!own}
        onBox={setBox}
        onConnect={(takeover) => void connectLease(leaseId, { qualityKey: streamKey, takeover })}
      />
      {lease && identityHost && <IdentityDialog lease={lease} now={now} />}
      {lease && own && (
        <>
          {dialog === "end" && <EndDialog lease={lease} now={now} open onClose={() => setDialog("none")} />}
          <RestartDialog
            key={dialog === "restart" ? "open" : "closed"}
            leaseId={lease.id}
            open={dialog === "restart"}
            onClose={() => setDialog("none")}
            onRestarted={setRestartedAt}
          />
        </>
      )}
      {lease && dialog === "name" && <NameDialog lease={lease} onClose={() => setDialog("none")} />}
      <SettingsDialog
        lease={lease}
        joined={!own}
        open={dialog === "settings"}
        onClose={() => setDialog("none")}
        streamTab={lease && <StreamTab lease={lease} onChanged={() => live && void restartLeaseStream(leaseId)} />}
      />
      <TopUpDialog open={dialog === "topup"} onClose={() => setDialog("none")} />
    </section>
  );
}
