import { MutationCache, QueryCache, QueryClient } from "@tanstack/react-query";
import { isApiError, isUnauthorized } from "../api/errors";
import { readRetryDelay, shouldRetryRead } from "../api/retry";
import { keys } from "../api/keys";
import type { RenterProfile } from "../api/types";
import { reportError } from "../reports/reporter";
import { termsAcceptanceDue } from "./termsDue";

declare module "@tanstack/react-query" {
  interface Register {
    queryMeta: { expectedCodes?: string[] };
    mutationMeta: { expectedCodes?: string[] };
  }
}

const firstText = (key: readonly unknown[] | undefined) => (typeof key?.[0] === "string" ? (key[0] as string) : "-");

/** Whether a failed read or write goes to the error reporter. */
export function shouldReport(client: QueryClient, error: unknown, expectedCodes: string[] | undefined): boolean {
  if (isUnauthorized(error)) return false;
  if (isApiError(error)) {
    if (error.code === "terms_acceptance_required") {
      const profile = client.getQueryData<RenterProfile>(keys.profile);
      if (!profile || termsAcceptanceDue(profile)) return false;
    }
    if (expectedCodes?.includes(error.code)) return false;
  }
  return true;
}

export function createQueryClient(): QueryClient {
  const client: QueryClient = new QueryClient({
    queryCache: new QueryCache({
      onError: (error, query) => {
        if (shouldReport(client, error, query.meta?.expectedCodes))
          reportError(error, { query: firstText(query.queryKey) });
      },
    }),
    mutationCache: new MutationCache({
      onError: (error, _vars, _ctx, mutation) => {
        if (shouldReport(client, error, mutation.meta?.expectedCodes))
          reportError(error, { mutation: firstText(mutation.options.mutationKey) });
      },
    }),
    defaultOptions: {
      queries: {
        retry: (failures, error) => shouldRetryRead(failures, error),
        retryDelay: (failures, error) => readRetryDelay(failures, error),
        staleTime: 0,
        gcTime: 300000,
        refetchOnWindowFocus: true,
        refetchOnReconnect: true,
        // A read that gave up is not sent again just because one more view of it appears: views
        // that wait for a read to settle and then show parts reading the same data would otherwise
        // send it again and again. Its retry button, a refresh or the network's return read it anew.
        retryOnMount: false,
      },
      mutations: { retry: false },
    },
  });
  return client;
}

export const queryClient = createQueryClient();

export function refreshLeaseAndBalance(client: QueryClient = queryClient): void {
  void client.invalidateQueries({ queryKey: keys.activeLeases });
  void client.invalidateQueries({ queryKey: keys.balance });
  void client.invalidateQueries({ queryKey: keys.leaseHistory() });
}
