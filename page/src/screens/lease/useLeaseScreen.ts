// The state of one rental's screen, own or joined, gathered into what its
// parts show: the header card, the stream area and the dialogs.
import { useEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { api } from "../../api/operations";
import { keys } from "../../api/keys";
import { isApiError } from "../../api/errors";
import { leaseDisplayName, type Lease } from "../../api/types";
import { formatRemaining } from "../../i18n/format";
import { fill } from "../../i18n/message";
import { useLanguage, useTexts } from "../../i18n/language";
import type { Language } from "../../i18n/language";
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
import type { BitrateDrop } from "../../stream/controllerState";
import { setFullscreen, useFullscreen } from "../../stream/fullscreen";
import { setInputScope } from "../../stream/inputScope";
import { useKeysBlocked } from "../../stream/capture";
import { usePageOverlayOpen } from "../../stream/pageOverlays";
import type { OverlayTone } from "../../stream/overlay";
import { streamPrefs } from "../../stream/pagePrefs";
import { qualityKey } from "../../stream/streamPrefs";
import { useWindowHidden } from "../../desktop/exit";
import { useSession } from "../../session/store";
import { isOwn, offerLabel } from "../../rental/catalog";
import { landingAfterLeave, ownAccess } from "../../rental/leaseRules";
import { renewalShortfall, type Shortfall } from "../../rental/renewal";
import { balanceQuery, catalogQuery, leasesQuery, refreshLeasesAndBalance } from "../../rental/queries";
import { useNow } from "../../rental/useNow";
import { scopeName } from "./InviteTab";
import type { StreamAreaProps } from "./StreamArea";
import { RESTART_WINDOW_MS, useStreamScreen } from "./useStreamScreen";
import type { EndedSummary } from "./streamOutcome";

const ANNOUNCE_MS = 6000;

interface Summary extends EndedSummary {
  name?: string | null;
  game?: { id?: string; name: string; iconUrl?: string | null };
  planName?: string;
  [k: string]: unknown;
}

export type LeaseDialog = "none" | "end" | "restart" | "name" | "settings" | "topup";

export interface LeaseHeaderModel {
  title: string;
  planLabel: string;
  icon: string | null;
  /** Null while the rental is known only from what was seen of it or from its summary. */
  lease: Lease | null;
  own: boolean;
  access: "view" | "full";
  now: number;
  drop: BitrateDrop | null;
  shortfall: Shortfall | null;
  /** The renewal warning's time left, as shown. */
  left: string;
  live: boolean;
  canRestart: boolean;
  leaving: boolean;
  onLeave: () => void;
  onOpen: (dialog: LeaseDialog) => void;
}

export interface LeaseDialogsModel {
  lease: Lease | null;
  own: boolean;
  now: number;
  identityChanged: boolean;
  open: LeaseDialog;
  onClose: () => void;
  onRestarted: (at: number) => void;
  onStreamSettingsChanged: () => void;
}

export interface LeaseScreenModel {
  /** What the screen shows: nothing until the list is read, a gone or a guest-over card, or the rental. */
  phase: "loading" | "gone" | "guestOver" | "shown";
  guestRemoved: boolean;
  /** Null in full screen and while nothing is known of the rental yet. */
  header: LeaseHeaderModel | null;
  stream: StreamAreaProps;
  dialogs: LeaseDialogsModel;
  goHome: () => void;
}

interface Seen {
  lease: Lease;
  lang: Language;
}

const planLabel = (l: Lease, lang: Language) => (l.plan ? offerLabel(l.plan, lang) : "");

export function useLeaseScreen(leaseId: string): LeaseScreenModel {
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
  // The rental as last seen in the list, kept for the screen once it has left the list.
  const [lastSeen, setLastSeen] = useState<Seen | null>(null);
  if (lease && (lastSeen?.lease !== lease || lastSeen.lang !== lang)) setLastSeen({ lease, lang });
  const seen = lease ? { lease, lang } : lastSeen;
  const wasJoined = !!seen && !isOwn(seen.lease);
  const [leaving, setLeaving] = useState(false);
  const [dialog, setDialog] = useState<LeaseDialog>("none");
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const state = useLeaseStreamState(leaseId);
  const failureReason = useFailureReason(leaseId);
  const identityHost = useIdentityChangedHost(leaseId);
  const paused = useStreamPaused();
  const overlayOpen = usePageOverlayOpen();
  const windowHidden = useWindowHidden();
  const signedIn = !!useSession();
  const live = state === "live";
  const captured = useKeysBlocked(live && !fullscreen);
  const guestOver = !!list && !lease && wasJoined && !leaving;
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
  const announce = useAccessAnnounce(access, joined);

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

  const [restarting, setRestartedAt] = useRestarting(lease, now);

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
    displayName: lease ? leaseDisplayName(lease) : "",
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
      : seen && { name: seen.lease.name, game: seen.lease.game, planLabel: planLabel(seen.lease, seen.lang) };
  const own = lease ? isOwn(lease) : !wasJoined;
  const icon =
    lease?.game.iconUrl ??
    seen?.lease.game.iconUrl ??
    catalog?.games?.find((g) => g.id === info?.game.id)?.iconUrl ??
    null;
  const closeDialog = () => setDialog("none");

  return {
    phase: !list ? "loading" : !lease && summary.isError && !guestOver ? "gone" : guestOver ? "guestOver" : "shown",
    guestRemoved,
    header:
      info && !fullscreen
        ? {
            title: leaseDisplayName(info),
            planLabel: info.planLabel,
            icon,
            lease,
            own,
            access,
            now,
            drop,
            shortfall,
            left,
            live,
            canRestart: lease?.status === "active" && !restarting,
            leaving: leave.isPending,
            onLeave: () => leave.mutate(),
            onOpen: setDialog,
          }
        : null,
    stream: {
      lease,
      summary: summary.data ?? null,
      seen: seen && { autoRenew: seen.lease.autoRenew, paidThrough: seen.lease.paidThrough },
      state,
      reason: failureReason,
      paused,
      restarting,
      fullscreen,
      captured,
      guest: !own,
      onBox: setBox,
      onConnect: (takeover) => void connectLease(leaseId, { qualityKey: streamKey, takeover }),
    },
    dialogs: {
      lease,
      own,
      now,
      identityChanged: !!identityHost,
      open: dialog,
      onClose: closeDialog,
      onRestarted: setRestartedAt,
      onStreamSettingsChanged: () => live && void restartLeaseStream(leaseId),
    },
    goHome: () => void navigate({ to: "/" }),
  };
}

/** A changed access on a joined rental, announced for a while. */
function useAccessAnnounce(access: "view" | "full", joined: boolean): "view" | "full" | null {
  const [announce, setAnnounce] = useState<"view" | "full" | null>(null);
  const shownAccess = useRef(access);
  useEffect(() => {
    if (shownAccess.current === access) return;
    shownAccess.current = access;
    if (!joined) return setAnnounce(null);
    setAnnounce(access);
    const id = setTimeout(() => setAnnounce(null), ANNOUNCE_MS);
    return () => clearTimeout(id);
  }, [access, joined]);
  return announce;
}

/**
 * Whether the rental's game is restarting, and the setter of when a restart was asked for: one asked
 * for counts until the service reports the game closed, or for a short while.
 */
function useRestarting(lease: Lease | null, now: number): [boolean, (at: number | null) => void] {
  const [restartedAt, setRestartedAt] = useState<number | null>(null);
  const restartAsked = restartedAt !== null && now - restartedAt < RESTART_WINDOW_MS && !lease?.gameClosedSince;
  useEffect(() => {
    if (restartedAt === null) return;
    if (lease?.gameClosedSince) return setRestartedAt(null);
    const id = setTimeout(() => setRestartedAt(null), Math.max(0, restartedAt + RESTART_WINDOW_MS - Date.now()));
    return () => clearTimeout(id);
  }, [restartedAt, lease?.gameClosedSince]);
  return [lease?.status === "active" && (!!lease.gameClosedSince || restartAsked), setRestartedAt];
}
