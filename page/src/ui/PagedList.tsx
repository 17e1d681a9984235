import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { keepPreviousData, useInfiniteQuery, type QueryKey } from "@tanstack/react-query";
import { hasNextPage, joinPages, type Page } from "../api/types";
import { useTexts } from "../i18n/language";

export const ROW_H = 56;
export const ROW_GAP = 8;
const STRIDE = ROW_H + ROW_GAP;
/** Rows drawn beyond the visible ones on each side. */
const OVERSCAN = 3;

/**
 * The pages of a list read from page 0, joined in order with each identity kept
 * once; a new key keeps the previous rows on screen until its first page arrives.
 */
export function usePagedQuery<T>(opts: {
  queryKey: QueryKey;
  fetchPage: (page: number) => Promise<Page<T>>;
  identity: (item: T) => string;
  enabled?: boolean;
  keepPrevious?: boolean;
}) {
  const q = useInfiniteQuery({
    queryKey: opts.queryKey,
    queryFn: ({ pageParam }) => opts.fetchPage(pageParam),
    initialPageParam: 0,
    getNextPageParam: (last: Page<T>) => (hasNextPage(last) ? last.page + 1 : undefined),
    placeholderData: opts.keepPrevious === false ? undefined : keepPreviousData,
    enabled: opts.enabled,
  });
  const pages = q.data?.pages ?? [];
  return {
    query: q,
    rows: joinPages(pages, opts.identity),
    total: pages.length > 0 ? pages[0].totalItems : null,
    loadMore: () => {
      if (q.hasNextPage && !q.isFetchingNextPage) void q.fetchNextPage();
    },
  };
}

/** The failure block of a list, with its retry. */
export function ListFailure({ title, fetching, onRetry }: { title: string; fetching: boolean; onRetry: () => void }) {
  const t = useTexts();
  return (
    <div
      className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center"
      role="alert"
      data-testid="list-failure"
    >
      <p className="font-semibold text-orvane-head">{title}</p>
      <p className="text-sm text-orvane-sub">{t.loadFailedSub}</p>
      <button
        type="button"
        className="orvane-line mt-2 rounded-xl px-4 py-1.5 text-sm"
        disabled={fetching}
        onClick={onRetry}
      >
        {t.retryConnect}
      </button>
    </div>
  );
}

export function ListEmpty({ title, sub }: { title: string; sub: string }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 p-6 text-center" data-testid="list-empty">
      <p className="font-semibold text-orvane-head">{title}</p>
      <p className="text-sm text-orvane-sub">{sub}</p>
    </div>
  );
}

/**
 * A scrolling list that draws only the rows in view (and a few beyond) and
 * asks for more once the drawn rows reach the end of the loaded ones.
 */
export function WindowedList<T>({
  rows,
  renderRow,
  rowKey,
  onEnd,
  resetKey,
}: {
  rows: T[];
  renderRow: (row: T) => ReactNode;
  rowKey: (row: T) => string;
  onEnd: () => void;
  resetKey: unknown;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(400);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    setTop(0);
  }, [resetKey]);
  const first = Math.max(0, Math.floor(top / STRIDE) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + height) / STRIDE) + OVERSCAN);
  const reachedEnd = rows.length > 0 && last >= rows.length;
  useEffect(() => {
    if (reachedEnd) onEnd();
  }, [reachedEnd, rows.length, onEnd]);
  return (
    <div
      ref={box}
      className="min-h-0 flex-1 overflow-y-auto"
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      data-testid="windowed-list"
    >
      <div className="relative" style={{ height: Math.max(0, rows.length * STRIDE - ROW_GAP) }}>
        {rows.slice(first, last).map((row, i) => (
          <div
            key={rowKey(row)}
            className="absolute right-0 left-0"
            style={{ top: (first + i) * STRIDE, height: ROW_H }}
          >
            {renderRow(row)}
          </div>
        ))}
      </div>
    </div>
  );
}
