import { useCallback, useEffect, useRef, useState } from "react";
import { createStore, useStore } from "../state/store";
import { localStore, storeJson } from "../state/localStore";
import { moveTo, ORDER_KEY, parseStoredOrder } from "./barOrder";

const stored = createStore<string[]>(parseStoredOrder(localStore()?.getItem(ORDER_KEY) ?? null));
export const useStoredOrder = () => useStore(stored);

/** The running page keeps the new order even when the storage refuses it. */
export function saveOrder(ids: string[]): void {
  stored.set(ids);
  storeJson(ORDER_KEY, ids);
}

export const DRAG_START_PX = 6;

/**
 * Swallows the click that follows a drop, so the drop does not also open the chip. The browser
 * sends that click, when it sends one, with the release itself; a drop that moved the chip in the
 * document gets none, so the catch goes once this turn is over and never takes a later press.
 */
function swallowNextClick(): void {
  const done = () => {
    clearTimeout(timer);
    window.removeEventListener("click", catchClick, true);
  };
  const catchClick = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  const timer = setTimeout(done, 0);
  window.addEventListener("click", catchClick, true);
}

interface Press {
  id: string;
  start: number;
  pointer: number;
  el: HTMLElement;
  dragging: boolean;
}

/**
 * Reordering by dragging along one axis. `ids` is the order shown; the answer
 * gives the preview order while a drag runs and the handlers for each item.
 */
export function useDragOrder(ids: string[], axis: "x" | "y", items: () => HTMLElement[]) {
  const [preview, setPreview] = useState<string[] | null>(null);
  const press = useRef<Press | null>(null);
  const previewRef = useRef<string[] | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;

  const stopListening = useRef<() => void>(() => {});

  const finish = useCallback((save: boolean) => {
    stopListening.current();
    stopListening.current = () => {};
    const p = press.current;
    press.current = null;
    if (p?.dragging) {
      if (save && previewRef.current) {
        saveOrder(previewRef.current);
        swallowNextClick();
      }
      document.documentElement.style.cursor = "";
      try {
        p.el.releasePointerCapture(p.pointer);
      } catch {
        // capture may already be gone
      }
    }
    previewRef.current = null;
    setPreview(null);
    setDraggedId(null);
  }, []);

  useEffect(() => {
    const cancel = () => finish(false);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("blur", cancel);
      cancel();
    };
  }, [finish]);

  const at = (e: { clientX: number; clientY: number }) => (axis === "x" ? e.clientX : e.clientY);

  // The moves of a press are followed on the window: the pressed item moves in
  // the document as the preview changes and may lose its pointer capture.
  const move = (e: PointerEvent) => {
    const p = press.current;
    if (!p) return;
    if (e.buttons === 0) return finish(true);
    if (!p.dragging) {
      if (Math.abs(at(e) - p.start) < DRAG_START_PX) return;
      p.dragging = true;
      setDraggedId(p.id);
      document.documentElement.style.cursor = "grabbing";
      try {
        p.el.setPointerCapture(p.pointer);
      } catch {
        // dragging works without capture too
      }
    }
    const current = previewRef.current ?? idsRef.current;
    const pos = at(e);
    const others = items().filter((el) => el.dataset.leaseId !== p.id);
    const target = others.filter((el) => {
      const r = el.getBoundingClientRect();
      return (axis === "x" ? r.left + r.width / 2 : r.top + r.height / 2) < pos;
    }).length;
    const next = moveTo(current, p.id, target);
    previewRef.current = next;
    if (next.join("\u0000") !== current.join("\u0000")) setPreview(next);
  };

  const handlers = (id: string) => ({
    onPointerDown: (e: React.PointerEvent<HTMLElement>) => {
      if (e.button !== 0) return;
      finish(false);
      press.current = { id, start: at(e), pointer: e.pointerId, el: e.currentTarget, dragging: false };
      const up = () => finish(true);
      const cancel = () => finish(false);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", cancel);
      stopListening.current = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", cancel);
      };
    },
  });

  return { preview, draggedId, handlers };
}
