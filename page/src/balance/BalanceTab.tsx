import { useEffect, useRef } from "react";
import { useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { joinPages, type TopUpRecord } from "../api/types";
import { formatDateTime, formatMoney } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fillPlural } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { Spinner } from "../ui/Spinner";
import { failedRead, settled } from "../api/readState";
import { cardOverviewQuery, topUpHistoryQuery, transfersQuery } from "./balanceData";
import { TopUpPanel } from "./TopUpPanel";

const sourceTitle = (source: string, t: Texts) =>
  source === "grant" ? t.grantRowTitle : source === "card" ? t.cardRowTitle : t.transferRowTitle;

function BalanceActivity() {
  const t = useTexts();
  const lang = useLanguage();
  const q = useInfiniteQuery(topUpHistoryQuery);
  const pages = q.data?.pages ?? [];
  const rows = joinPages(pages, (r: TopUpRecord) => r.topUpId);
  const total = pages.length > 0 ? pages[0].totalItems : null;
  const marker = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = q;
  useEffect(() => {
    const el = marker.current;
    if (!el) return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && hasNextPage && !isFetchingNextPage) void fetchNextPage();
    });
    io.observe(el);
    return () => io.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, rows.length]);
  return (
    <section className="flex flex-col gap-2" data-testid="balance-activity">
      <div className="flex items-center justify-between">
        <h3 className="orvane-lbl">{t.balanceActivity}</h3>
        {total !== null && (
          <span className="text-xs text-orvane-dim" data-testid="activity-count">
            {fillPlural(t.topUpCount, total, { count: total })}
          </span>
        )}
      </div>
      {failedRead(q) ? (
        <div className="flex flex-col items-center gap-2 py-4 text-sm" role="alert">
          <p>{t.topUpLoadFailed}</p>
          <button
            type="button"
            className="orvane-line rounded-xl px-4 py-1.5"
            disabled={q.isFetching}
            onClick={() => void q.refetch()}
          >
            {t.retryConnect}
          </button>
        </div>
      ) : q.data && rows.length === 0 ? (
        <p className="py-4 text-center text-sm text-orvane-dim">{t.topUpNoneSub}</p>
      ) : (
        <div className="flex flex-col gap-2">
          {rows.map((r) => (
            <div
              key={r.topUpId}
              className="orvane-row flex items-center justify-between rounded-xl px-4 py-2.5"
              data-testid="activity-row"
            >
              <span className="flex flex-col">
                <span className="text-orvane-head">{sourceTitle(r.source, t)}</span>
                <span className="text-xs text-orvane-dim">{formatDateTime(r.completedAt ?? r.date, lang)}</span>
              </span>
              <span className="font-mono text-orvane-ok tabular-nums">+{formatMoney(r.amountMinor, lang)}</span>
            </div>
          ))}
          <div ref={marker} className="h-px" aria-hidden="true" />
        </div>
      )}
    </section>
  );
}

export function BalanceTab() {
  const transfers = useQuery(transfersQuery);
  const card = useQuery(cardOverviewQuery);
  const history = useInfiniteQuery(topUpHistoryQuery);
  if (!settled(transfers) || !settled(card) || !settled(history)) {
    return (
      <div className="flex h-full items-center justify-center" data-testid="balance-loading">
        <Spinner />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-6 p-5" data-testid="balance-tab">
      <TopUpPanel inPlace={false} />
      <BalanceActivity />
    </div>
  );
}
