import { useState } from "react";
import { useNavigate } from "@tanstack/react-router";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { failedRead } from "../api/readState";
import { leaseDisplayName, type LeaseHistoryItem } from "../api/types";
import { formatDateTime, formatMinutes, formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fillPlural } from "../i18n/message";
import { ListEmpty, ListFailure, usePagedQuery, WindowedList } from "../ui/PagedList";

const RUNNING = new Set(["active", "pending"]);

function HistoryRow({ row, onOpen }: { row: LeaseHistoryItem; onOpen: () => void }) {
  const t = useTexts();
  const lang = useLanguage();
  const running = RUNNING.has(row.status);
  const under =
    row.status === "cancelled"
      ? t.rentalCancelled
      : row.status === "pending"
        ? t.rentalPreparing
        : formatMinutes(row.durationMinutes, lang);
  return (
    <button
      type="button"
      className={`flex h-full w-full items-center justify-between gap-3 rounded-xl px-4 text-left ${running ? "orvane-pick" : "orvane-row"}`}
      onClick={onOpen}
      data-testid="history-row"
    >
      <span className="flex min-w-0 flex-col">
        <span className="flex items-center gap-2 truncate font-medium text-orvane-head">
          {running && <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-orvane-gold" aria-hidden="true" />}
          <span className="truncate">{leaseDisplayName(row)}</span>
        </span>
        <span className="text-xs text-orvane-dim">{formatDateTime(row.date, lang)}</span>
      </span>
      <span className="flex shrink-0 flex-col items-end">
        <span className="font-mono text-sm tabular-nums">
          {row.spentMinor > 0 ? formatMoney(row.spentMinor, lang) : "—"}
        </span>
        <span className="text-xs text-orvane-dim">{under}</span>
      </span>
    </button>
  );
}

export function RentalsTab({ onClose }: { onClose: () => void }) {
  const t = useTexts();
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const list = usePagedQuery<LeaseHistoryItem>({
    queryKey: keys.leaseHistory(search),
    fetchPage: (page) => api.leaseHistory({ page, query: search }),
    identity: (r) => r.leaseId,
  });
  const { query } = list;
  return (
    <div className="flex h-full flex-col gap-3 p-5" data-testid="rentals-tab">
      <div className="flex items-center gap-3">
        <input
          className="orvane-field min-w-0 flex-1 rounded-xl px-3 py-2"
          placeholder={t.rentalSearch}
          aria-label={t.rentalSearch}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {list.total !== null && (
          <span className="shrink-0 text-sm text-orvane-dim" data-testid="list-count">
            {fillPlural(t.rentalCount, list.total, { count: list.total })}
          </span>
        )}
      </div>
      {failedRead(query) ? (
        <ListFailure title={t.rentalLoadFailed} fetching={query.isFetching} onRetry={() => void query.refetch()} />
      ) : query.data && list.rows.length === 0 ? (
        search ? (
          <ListEmpty title={t.rentalNoMatch} sub={t.rentalNoMatchSub} />
        ) : (
          <ListEmpty title={t.rentalNone} sub={t.rentalNoneSub} />
        )
      ) : (
        <WindowedList
          rows={list.rows}
          rowKey={(r) => r.leaseId}
          resetKey={search}
          onEnd={list.loadMore}
          renderRow={(row) => (
            <HistoryRow
              row={row}
              onOpen={() => {
                onClose();
                void navigate({ to: "/leases/$leaseId", params: { leaseId: row.leaseId } });
              }}
            />
          )}
        />
      )}
    </div>
  );
}
