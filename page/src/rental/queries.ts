import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { Lease } from "../api/types";
import type { Catalog } from "./catalog";
import { byStart } from "./barOrder";

export const leasesQuery = queryOptions({ queryKey: keys.activeLeases, queryFn: () => api.activeLeases() });
export const catalogQuery = queryOptions({ queryKey: keys.catalog, queryFn: () => api.catalog() as Promise<Catalog> });
export const balanceQuery = queryOptions({ queryKey: keys.balance, queryFn: () => api.balance() });

/** Puts `lease` into the cached list in place of the one with its id; `append` adds it when missing. */
export function putLease(client: QueryClient, lease: Lease, { sorted = false } = {}): void {
  client.setQueryData<Lease[]>(keys.activeLeases, (list = []) => {
    const next = list.some((l) => l.id === lease.id)
      ? list.map((l) => (l.id === lease.id ? lease : l))
      : [...list, lease];
    return sorted ? [...next].sort(byStart) : next;
  });
}

export function refreshLeasesAndBalance(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: keys.activeLeases });
  void client.invalidateQueries({ queryKey: keys.balance });
}
