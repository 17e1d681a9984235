// What the stream area says after a failed connect and after a rental ended.
import type { Texts } from "../../i18n/texts";

type Key = keyof Texts;

/** Reasons whose text closes with what happens to the rental. */
interface Failure {
  title: Key;
  text: readonly Key[];
  outcome: boolean;
}

const FAILURES: Record<string, Failure> = {
  connected_elsewhere: { title: "elsewhereTitle", text: ["elsewhereSub"], outcome: false },
  no_video: { title: "noVideoTitle", text: ["noVideoSub"], outcome: true },
  network_blocked: { title: "networkBlockedTitle", text: ["networkBlockedSub"], outcome: true },
  allow_rejected: { title: "connectFailTitle", text: ["allowRejectedSub"], outcome: true },
  client_limit: { title: "clientLimitTitle", text: ["clientLimitSub"], outcome: false },
  address_unsupported: { title: "addressFailTitle", text: ["addressFailSub"], outcome: false },
};
const OFFLINE: Failure = {
  title: "machineOfflineTitle",
  text: ["machineOfflineSub", "machineOfflineReturn"],
  outcome: true,
};
const NOT_ANSWERING: Failure = { title: "connectFailTitle", text: ["connectFailSub"], outcome: true };
const OTHER: Failure = { title: "connectFailTitle", text: [], outcome: true };

export function failureOutcome(
  reason: string | null,
  { guest, offline }: { guest: boolean; offline: boolean },
  t: Texts,
): { title: string; text: string } {
  const entry =
    reason === "machine_unreachable"
      ? offline
        ? OFFLINE
        : NOT_ANSWERING
      : ((reason ? FAILURES[reason] : undefined) ?? OTHER);
  const parts = [
    ...entry.text.map((k) => t[k] as string),
    ...(entry.outcome ? [guest ? t.failOutcomeGuest : t.failOutcomeActive] : []),
  ];
  return { title: t[entry.title] as string, text: parts.join(" ") };
}

const ENDINGS: Record<string, [Key, Key]> = {
  panel: ["endedTitlePanel", "endedSubPanel"],
  balance: ["endedTitleBalance", "endedSubBalance"],
  offline: ["endedTitleOffline", "endedSubOffline"],
  provision_failed: ["endedTitleProvision", "endedSubProvision"],
  game_unreachable: ["endedTitleGame", "endedSubGame"],
};

export interface EndedSummary {
  endReason?: string | null;
  status?: string | null;
  endedAt?: string | null;
  durationMinutes?: number | null;
  spentMinor?: number | null;
  refundedMinor?: number | null;
}

/** The rental's renewal facts as last seen in the rental list. */
export interface SeenRenewal {
  autoRenew: boolean;
  paidThrough: string | null;
}

/** It ran out unrenewed: renewal was off and it ended at or after its paid end. */
export function ranOutUnrenewed(summary: EndedSummary, seen: SeenRenewal | null): boolean {
  if (!seen || seen.autoRenew || !seen.paidThrough || !summary.endedAt) return false;
  const ended = Date.parse(summary.endedAt);
  const paid = Date.parse(seen.paidThrough);
  return Number.isFinite(ended) && Number.isFinite(paid) && ended >= paid;
}

export function endedNotice(
  summary: EndedSummary,
  seen: SeenRenewal | null,
  t: Texts,
): { title: string; text: string; figures: boolean } {
  const own = summary.endReason ? ENDINGS[summary.endReason] : undefined;
  const [title, text]: [Key, Key] = own ?? [
    "endedTitle",
    summary.endReason === "renter" && ranOutUnrenewed(summary, seen) ? "endedSubRenewalOff" : "endedSub",
  ];
  return { title: t[title] as string, text: t[text] as string, figures: summary.status !== "cancelled" };
}
