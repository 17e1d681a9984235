import type { QueryClient } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { Lease } from "../api/types";
import { getSession } from "../session/store";
import { takeResumeRecord } from "../update/update";

let pending: string | null = null;

/** Read and cleared by the first route guard that asks. */
export function takePendingStartRental(): string | null {
  const p = pending;
  pending = null;
  return p;
}

export function oldestLease(list: Lease[]): Lease | null {
  const at = (l: Lease) => {
    const t = Date.parse(l.startedAt);
    return Number.isFinite(t) ? t : Infinity;
  };
  let best: Lease | null = null;
  for (const l of list) {
    if (!best) best = l;
    else if (at(l) < at(best) || (at(l) === at(best) && l.id < best.id)) best = l;
  }
  return best;
}

export const START_RENTAL_LIMIT_MS = 1500;

export async function chooseStartRental(client: QueryClient): Promise<void> {
  const resume = takeResumeRecord();
  if (!getSession()) return;
  if (resume) {
    pending = resume.leaseId;
    return;
  }
  let timer: ReturnType<typeof setTimeout> | null = null;
  const limit = new Promise<null>((r) => {
    timer = setTimeout(() => r(null), START_RENTAL_LIMIT_MS);
  });
  try {
    const list = await Promise.race([
      client.fetchQuery({ queryKey: keys.activeLeases, queryFn: () => api.activeLeases() }).catch(() => null),
      limit,
    ]);
    pending = list ? (oldestLease(list)?.id ?? null) : null;
  } finally {
    if (timer) clearTimeout(timer);
  }
}
