import type { QueryClient } from "@tanstack/react-query";
import { keys } from "../api/keys";
import type { Lease } from "../api/types";
import type { RealtimeEvent } from "./channel";

const text = (v: unknown): v is string => typeof v === "string" && v !== "";

/** Applies "lease.progress" in place; answers whether it was consumed. */
function applyProgress(client: QueryClient, ev: RealtimeEvent): boolean {
  const d = ev.data ?? {};
  const list = client.getQueryData<Lease[]>(keys.activeLeases);
  if (!list || !text(d.leaseId)) return false;
  const lease = list.find((l) => l.id === d.leaseId);
  if (!lease || lease.status !== "pending") return false;
  const next = {
    phase: String(d.phase ?? ""),
    percentage: Number(d.percentage ?? 0),
    message: String(d.message ?? ""),
    attempt: Number(d.attempt ?? 0),
  };
  const cur = lease.provisioning;
  if (cur && (next.attempt < cur.attempt || (next.attempt === cur.attempt && next.percentage < cur.percentage)))
    return true;
  client.setQueryData<Lease[]>(
    keys.activeLeases,
    list.map((l) => (l.id === lease.id ? { ...l, provisioning: next } : l)),
  );
  return true;
}

/** The keys an event makes stale, by the topic's prefix. */
export function keysForEvent(ev: RealtimeEvent): (readonly unknown[])[] {
  const d = ev.data ?? {};
  const prefix = ev.topic.split(".")[0];
  switch (prefix) {
    case "lease":
      return [
        keys.activeLeases,
        keys.leaseHistory(),
        text(d.leaseId) ? keys.leaseSummary(d.leaseId) : keys.leaseSummary(),
        keys.balance,
      ];
    case "balance":
      return [keys.balance, keys.topUpHistory, keys.transfers];
    case "transfer":
      return [keys.transfers, keys.balance, keys.topUpHistory];
    case "renter":
      return [keys.profile];
    case "catalog":
      return [keys.catalog];
    case "support":
      return [keys.supportTickets(), text(d.ticketId) ? keys.supportMessages(d.ticketId) : keys.supportMessages()];
    default:
      return [];
  }
}

export function applyRealtimeEvent(client: QueryClient, ev: RealtimeEvent): void {
  if (ev.topic === "resync") {
    void client.invalidateQueries();
    return;
  }
  if (ev.topic === "lease.progress" && applyProgress(client, ev)) return;
  for (const key of keysForEvent(ev)) void client.invalidateQueries({ queryKey: key });
}
