import { useEffect, useMemo, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { leaseDisplayName, type Lease } from "../api/types";
import { useLanguage, texts } from "../i18n/language";
import { useSession } from "../session/store";
import { insideShell, invoke, invokeIgnored, listenScoped } from "../native/bridge";
import { exitApp, setWindowHidden } from "./exit";
import { sendLogBundle } from "../reports/upload";
import { QuitDialog } from "./QuitDialog";
import { isDevelopmentApi } from "../api/config";
import { fill } from "../i18n/message";
import type { TrayLabels, TrayLease } from "../native/commands";

export type { TrayLease };

export function trayPayload(
  leases: Lease[],
  signedIn: boolean,
  lang: "tr" | "en",
  devApi: boolean,
): { leases: TrayLease[]; labels: TrayLabels } {
  const t = texts(lang);
  const entries: TrayLease[] = leases.map((l) => ({ machineId: l.id, label: leaseDisplayName(l) }));
  return {
    leases: entries,
    labels: {
      empty: signedIn ? t.trayEmpty : null,
      show: t.trayOpen,
      quit: t.trayQuit,
      ...(devApi ? { sendLogs: t.traySendLogs } : {}),
      tooltip: entries.length ? fill(t.trayTooltipActive, { count: entries.length }) : t.trayTooltip,
    },
  };
}

/** Keeps the tray menu in step with the rentals and answers the tray's events. */
export function TrayBridge({ onOpenLease }: { onOpenLease: (leaseId: string) => void }) {
  const session = useSession();
  const lang = useLanguage();
  const client = useQueryClient();
  const [quitOpen, setQuitOpen] = useState(false);
  const leasesQ = useQuery({
    queryKey: keys.activeLeases,
    queryFn: () => api.activeLeases(),
    enabled: !!session && insideShell(),
  });
  const leases = useMemo(() => (session ? (leasesQ.data ?? []) : []), [session, leasesQ.data]);

  useEffect(() => {
    if (!insideShell()) return;
    invokeIgnored("tray_sync", trayPayload(leases, !!session, lang, isDevelopmentApi()));
  }, [leases, session, lang]);

  useEffect(() => {
    if (!insideShell()) return;
    const stops = [
      listenScoped("tray:open-machine", (id) => onOpenLease(String(id))),
      listenScoped("app:shown", () => setWindowHidden(false)),
      listenScoped("tray:send-logs", () => void sendLogBundle("tepsi")),
      listenScoped("tray:quit-requested", () => {
        invoke("tray_quit_ack").catch(() => {});
        const current = client.getQueryData<Lease[]>(keys.activeLeases) ?? [];
        if (session && current.some((l) => l.role === "renter")) setQuitOpen(true);
        else void exitApp();
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [onOpenLease, client, session]);

  return quitOpen ? <QuitDialog leases={leases} onClose={() => setQuitOpen(false)} /> : null;
}
