import { useEffect } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { apiConfig } from "../api/client";
import { connectRealtime, type RealtimeHandle } from "./channel";
import { applyRealtimeEvent } from "./cache";
import { fanOut, revokedError, setRealtimeStatus, realtimeStatus, takeOfflineReport } from "./page";
import { endSessionForError } from "../session/store";
import { addPageReport, logger } from "../reports/reporter";
import { checkForUpdate, maybeCheckForUpdate } from "../update/update";
import type { ApiError } from "../api/errors";

let handle: RealtimeHandle | null = null;

/** The desktop shell's "window gained focus" asks the channel for a quick check. */
export const reviveRealtime = () => handle?.revive();

export function useRealtimeChannel(token: string | null, client: QueryClient, toLogin: () => void): void {
  useEffect(() => {
    if (!token) return;
    const signOut = (e: ApiError) => {
      endSessionForError(e);
      toLogin();
    };
    const h = connectRealtime({
      surface: "desktop",
      baseUrl: apiConfig().baseUrl,
      getToken: () => apiConfig().getToken?.() ?? null,
      client: apiConfig().client,
      onStatus: (s) => {
        const wasLive = realtimeStatus().state === "live";
        setRealtimeStatus(s);
        if (s.state === "live" && !wasLive) void maybeCheckForUpdate();
      },
      onUnauthorized: signOut,
      onUnreadable: () => logger.error("[realtime] olay çözümlenemedi"),
      onOffline: (sinceMs, lastFailure) => {
        if (!takeOfflineReport()) return;
        addPageReport(
          {
            kind: "error",
            code: "realtime_offline",
            message: `olay akışı ${Math.round(sinceMs / 1000)} sn'dir kopuk: ${lastFailure ?? "sebep yok"}`,
            context: { surface: "desktop" },
          },
          "realtime_offline",
        );
      },
      onEvent: (ev) => {
        if (ev.topic === "session.revoked") {
          signOut(revokedError(ev.data ?? {}));
          return;
        }
        if (ev.topic === "release.published" && ev.data?.product === "desktop") void checkForUpdate();
        fanOut(ev, () => logger.error("[realtime] abone hatası"));
        applyRealtimeEvent(client, ev);
      },
    });
    handle = h;
    return () => {
      h.disconnect();
      if (handle === h) handle = null;
      setRealtimeStatus({ state: "connecting", lastEventId: null });
    };
  }, [token, client, toLogin]);
}
