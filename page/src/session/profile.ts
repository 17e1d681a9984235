import { useQuery, type QueryClient } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import type { RenterProfile } from "../api/types";
import { getSession, setSession, useSession } from "./store";

/** The profile of the signed-in user: the service's answer, the session's copy until then. */
export function useProfile(enabled = true): RenterProfile | undefined {
  const session = useSession();
  const q = useQuery({ queryKey: keys.profile, queryFn: () => api.me(), enabled });
  return q.data ?? session?.renter;
}

/** Writes a profile the service answered into the cache and the session. */
export function storeProfile(client: QueryClient, profile: RenterProfile): void {
  client.setQueryData(keys.profile, profile);
  const session = getSession();
  if (session) setSession({ ...session, renter: profile });
}
