import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { ChevronDown, Clock, GripVertical, User } from "lucide-react";
import type { Lease } from "../api/types";
import { useTexts } from "../i18n/language";
import { barOrder, chipLabels, countdownText, elapsedText, shortcutDigit } from "./barOrder";
import { isOwn } from "./catalog";
import { leasesQuery } from "./queries";
import { useDragOrder, useStoredOrder } from "./dragOrder";
import { useNow } from "./useNow";
import { useLeaseStreamStates, type LeaseStreamState } from "../stream/control";
import { useLeaseSwitch } from "../stream/leaseSwitch";

const HOVER_DELAY_MS = 500;

function dotClass(s: LeaseStreamState | undefined) {
  if (s === "failed") return "bg-orvane-danger";
  if (s === "live") return "bg-orvane-gold shadow-[0_0_6px_var(--orvane-gold)]";
  return "bg-orvane-gold/40";
}

function ChipContent({
  lease,
  label,
  state,
  now,
}: {
  lease: Lease;
  label: string;
  state: LeaseStreamState | undefined;
  now: number;
}) {
  return (
    <>
      <span
        className={`h-2 w-2 shrink-0 rounded-full ${dotClass(state)}`}
        data-testid="dot"
        data-state={state ?? "idle"}
      />
      {!isOwn(lease) && (
        <User size={14} className="shrink-0 text-orvane-sub" aria-hidden="true" data-testid="guest-icon" />
      )}
      <span className="truncate" data-testid="chip-label">
        {label}
      </span>
      {lease.scheduledEndAt && (
        <span
          className="flex items-center gap-1 rounded bg-black/30 px-1 font-mono text-xs text-orvane-gold-soft"
          data-testid="end-badge"
        >
          <Clock size={12} aria-hidden="true" />
          {countdownText(lease.scheduledEndAt, now)}
        </span>
      )}
    </>
  );
}

/** Shows the time since activation under an item after the pointer has rested on it. */
function useHoverClock(blocked: boolean) {
  const [hovered, setHovered] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setHovered(null);
  };
  return {
    shownFor: blocked ? null : hovered,
    props: (id: string) => ({
      onPointerEnter: () => {
        leave();
        timer.current = setTimeout(() => setHovered(id), HOVER_DELAY_MS);
      },
      onPointerLeave: leave,
    }),
  };
}

/** The header's bar of current rentals, own and joined, in the user's order. */
export function RentalBar({ currentId }: { currentId: string | null }) {
  const t = useTexts();
  const navigate = useNavigate();
  const leases = useQuery(leasesQuery).data ?? [];
  const stored = useStoredOrder();
  const states = useLeaseStreamStates();
  const now = useNow(leases.length > 0);
  const row = useRef<HTMLDivElement>(null);
  const room = useRef<HTMLDivElement>(null);
  const menuList = useRef<HTMLDivElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: PointerEvent) => !menu.current?.contains(e.target as Node) && setMenuOpen(false);
    const escape = (e: KeyboardEvent) => e.key === "Escape" && setMenuOpen(false);
    window.addEventListener("pointerdown", outside);
    window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("pointerdown", outside);
      window.removeEventListener("keydown", escape);
    };
  }, [menuOpen]);
  // The menu closes when the row fits again.
  useEffect(() => {
    if (!overflow) setMenuOpen(false);
  }, [overflow]);

  const shown = barOrder(leases, stored);
  const ids = shown.map((l) => l.id);
  const rowDrag = useDragOrder(ids, "x", () => [
    ...(row.current?.querySelectorAll<HTMLElement>("[data-lease-id]") ?? []),
  ]);
  const menuDrag = useDragOrder(ids, "y", () => [
    ...(menuList.current?.querySelectorAll<HTMLElement>("[data-lease-id]") ?? []),
  ]);
  const preview = rowDrag.preview ?? menuDrag.preview;
  const ordered = preview ? barOrder(leases, preview) : shown;
  const labels = chipLabels(ordered, t.guestTab);
  const hover = useHoverClock(!!(rowDrag.draggedId || menuDrag.draggedId));

  useLayoutEffect(() => {
    const r = row.current;
    const box = room.current;
    if (!r || !box) return;
    const measure = () => setOverflow(r.scrollWidth > box.clientWidth);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(r);
    ro.observe(box);
    return () => ro.disconnect();
  }, []);

  const open = (id: string) => void navigate({ to: "/leases/$leaseId", params: { leaseId: id } });
  useLeaseSwitch(ids, currentId, open);
  const current = ordered.findIndex((l) => l.id === currentId);

  return (
    <div
      ref={room}
      className="relative flex min-w-0 flex-1 items-center"
      data-testid="rental-bar"
      data-overflow={overflow || undefined}
    >
      <div
        ref={row}
        className={`flex w-max items-center gap-2 ${overflow ? "invisible absolute" : ""}`}
        aria-hidden={overflow || undefined}
        inert={overflow || undefined}
        data-testid="rental-row"
      >
        {ordered.map((l, i) => (
          <div key={l.id} className="relative">
            <button
              type="button"
              data-lease-id={l.id}
              data-testid="rental-chip"
              aria-current={l.id === currentId ? "page" : undefined}
              data-dragged={rowDrag.draggedId === l.id || undefined}
              className={`orvane-chip flex max-w-[220px] touch-none items-center gap-2 px-3 py-1.5 text-sm select-none ${l.id === currentId ? "text-orvane-gold-hi ring-1 ring-orvane-gold" : ""}`}
              onClick={() => open(l.id)}
              {...rowDrag.handlers(l.id)}
              {...hover.props(`row:${l.id}`)}
            >
              <ChipContent lease={l} label={labels[i]} state={states[l.id]} now={now} />
            </button>
            {hover.shownFor === `row:${l.id}` && (
              <span
                className="absolute top-full left-1/2 z-30 mt-1 -translate-x-1/2 rounded bg-black/80 px-2 py-0.5 font-mono text-xs"
                role="tooltip"
                data-testid="hover-clock"
              >
                {elapsedText(l.activatedAt, now)}
              </span>
            )}
          </div>
        ))}
      </div>
      {overflow && (
        <div ref={menu} className="relative">
          <button
            type="button"
            aria-expanded={menuOpen}
            className="orvane-chip flex max-w-[280px] items-center gap-2 px-3 py-1.5 text-sm"
            title={t.leaseListTitle}
            onClick={() => setMenuOpen((o) => !o)}
            data-testid="rental-menu-button"
          >
            {current >= 0 ? (
              <ChipContent
                lease={ordered[current]}
                label={labels[current]}
                state={states[ordered[current].id]}
                now={now}
              />
            ) : (
              <span>{t.leaseListLabel}</span>
            )}
            <span className="rounded-full bg-black/40 px-1.5 text-xs" data-testid="rental-count">
              {ordered.length}
            </span>
            <ChevronDown
              size={14}
              className={`transition-transform ${menuOpen ? "rotate-180" : ""}`}
              aria-hidden="true"
            />
          </button>
          {menuOpen && (
            <div
              className="orvane-dialog absolute top-full left-0 z-50 mt-1.5 flex w-[300px] flex-col gap-1 rounded-xl p-2"
              role="menu"
              data-testid="rental-menu"
            >
              <div ref={menuList} className="flex flex-col gap-1">
                {ordered.map((l, i) => (
                  <button
                    key={l.id}
                    type="button"
                    data-lease-id={l.id}
                    data-testid="rental-row-item"
                    aria-current={l.id === currentId ? "page" : undefined}
                    className={`flex touch-none items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm select-none hover:bg-white/5 ${l.id === currentId ? "text-orvane-gold-hi" : ""}`}
                    onClick={() => {
                      setMenuOpen(false);
                      open(l.id);
                    }}
                    {...menuDrag.handlers(l.id)}
                    {...hover.props(`menu:${l.id}`)}
                  >
                    <GripVertical size={14} className="shrink-0 text-orvane-dim" aria-hidden="true" />
                    <ChipContent lease={l} label={labels[i]} state={states[l.id]} now={now} />
                    <span className="ml-auto flex items-center gap-2">
                      {hover.shownFor === `menu:${l.id}` && (
                        <span className="font-mono text-xs text-orvane-sub" data-testid="hover-clock">
                          {elapsedText(l.activatedAt, now)}
                        </span>
                      )}
                      {shortcutDigit(i, ordered.length) !== null && (
                        <kbd className="font-mono text-xs text-orvane-dim" data-testid="shortcut-digit">
                          {shortcutDigit(i, ordered.length)}
                        </kbd>
                      )}
                    </span>
                  </button>
                ))}
              </div>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
