import "./styles/app.css";
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { insideShell, invoke, listenScoped } from "./native/bridge";
import { Logo } from "./app/Logo";

function BridgeProbe() {
  const [config, setConfig] = useState<string>("…");
  const [status, setStatus] = useState<string>("…");
  const [events, setEvents] = useState<string[]>([]);
  useEffect(() => {
    if (!insideShell()) {
      setConfig("kabuk yok");
      return;
    }
    invoke<{ apiBaseUrl: string }>("app_config").then(
      (c) => setConfig(c.apiBaseUrl),
      (e) => setConfig(String(e)),
    );
    invoke("startup_status").then(
      (s) => setStatus(JSON.stringify(s)),
      (e) => setStatus(String(e)),
    );
    const names = ["app:shown", "app:startup", "tray:open-machine", "tray:quit-requested"];
    const stops = names.map((n) => listenScoped(n, (p) => setEvents((l) => [...l, `${n} ${JSON.stringify(p)}`])));
    return () => stops.forEach((s) => s());
  }, []);
  return (
    <main className="orvane-app flex h-screen flex-col items-center justify-center gap-4">
      <Logo size={64} />
      <h1 className="text-2xl text-orvane-head">Orvane</h1>
      <dl className="orvane-card orvane-tick p-6 text-sm">
        <dt className="orvane-lbl text-orvane-dim">app_config</dt>
        <dd data-testid="api-base">{config}</dd>
        <dt className="orvane-lbl mt-3 text-orvane-dim">startup_status</dt>
        <dd data-testid="startup">{status}</dd>
        <dt className="orvane-lbl mt-3 text-orvane-dim">olaylar</dt>
        <dd data-testid="events">{events.join("\n")}</dd>
      </dl>
    </main>
  );
}

const root = document.getElementById("root");
if (!root) throw new Error("#root bulunamadı");
createRoot(root).render(
  <StrictMode>
    <BridgeProbe />
  </StrictMode>,
);
