import { infiniteQueryOptions, queryOptions, useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { hasNextPage, type Page, type TopUpRecord } from "../api/types";

// The balance tab's data stays loaded for the signed-in frame's whole life, so
// the tab opens at once; a window regaining focus does not refetch it.

export const transfersQuery = queryOptions({
  queryKey: keys.transfers,
  queryFn: () => api.transfers(),
  refetchOnWindowFocus: false,
});
export const cardOverviewQuery = queryOptions({
  queryKey: keys.cardOverview,
  queryFn: () => api.cardOverview(),
  refetchOnWindowFocus: false,
});
export const topUpHistoryQuery = infiniteQueryOptions({
  queryKey: keys.topUpHistory,
  queryFn: ({ pageParam }) => api.topUpHistory({ page: pageParam }),
  initialPageParam: 0,
  getNextPageParam: (last: Page<TopUpRecord>) => (hasNextPage(last) ? last.page + 1 : undefined),
  refetchOnWindowFocus: false,
});

/** Keeps the balance tab's queries observed; called by the signed-in frame. */
export function useBalanceData() {
  const transfers = useQuery(transfersQuery);
  const card = useQuery(cardOverviewQuery);
  const history = useInfiniteQuery(topUpHistoryQuery);
  return { transfers, card, history };
}
