import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useInfiniteQuery, useMutation, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, Plus, Send } from "lucide-react";
import { api } from "../api/operations";
import { keys } from "../api/keys";
import { failedRead } from "../api/readState";
import { hasNextPage, joinPages, type Page, type SupportMessage, type SupportTicket } from "../api/types";
import { ListEmpty, ListFailure, usePagedQuery, WindowedList } from "../ui/PagedList";
import { formatDateTime } from "../i18n/format";
import { useLanguage, useTexts } from "../i18n/language";
import { fillPlural } from "../i18n/message";
import type { Texts } from "../i18n/texts";
import { createTicketMutation, replyMutation } from "./supportSends";

type View = { kind: "list" } | { kind: "new" } | { kind: "thread"; id: string };

const statusText = (status: string, t: Texts) =>
  status === "open" ? t.supportStatusOpen : status === "answered" ? t.supportStatusAnswered : t.supportStatusClosed;
const statusColour = (status: string) =>
  status === "open" ? "bg-orvane-gold" : status === "answered" ? "bg-orvane-ok" : "bg-orvane-off";

function StatusDot({ status }: { status: string }) {
  return <span className={`h-2 w-2 shrink-0 rounded-full ${statusColour(status)}`} aria-hidden="true" />;
}

/** The text of a message to send, or null when there is nothing to send. */
export const sendable = (text: string) => (text.trim() === "" ? null : text.trim());

function Composer({
  onSend,
  fillHeight,
  autoFocus,
}: {
  onSend: (text: string) => Promise<unknown>;
  fillHeight?: boolean;
  autoFocus?: boolean;
}) {
  const t = useTexts();
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [failed, setFailed] = useState(false);
  const send = () => {
    const message = sendable(text);
    if (!message || sending) return;
    setSending(true);
    setFailed(false);
    onSend(message).then(
      () => {
        setText("");
        setSending(false);
      },
      () => {
        setFailed(true);
        setSending(false);
      },
    );
  };
  return (
    <div className={`flex flex-col gap-1 ${fillHeight ? "min-h-0 flex-1" : ""}`}>
      <div className={`flex items-end gap-2 ${fillHeight ? "min-h-0 flex-1" : ""}`}>
        <textarea
          className={`orvane-field min-w-0 flex-1 resize-none rounded-xl px-3 py-2 ${fillHeight ? "h-full" : ""}`}
          rows={1}
          placeholder={t.supportPlaceholder}
          aria-label={t.supportPlaceholder}
          value={text}
          autoFocus={autoFocus}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
          data-testid="composer"
        />
        <button
          type="button"
          className="orvane-gold flex h-10 items-center gap-1.5 rounded-xl px-4 font-semibold"
          disabled={!sendable(text) || sending}
          onClick={send}
          data-testid="composer-send"
        >
          <Send size={14} aria-hidden="true" />
          {t.supportSend}
        </button>
      </div>
      {failed && <p className="text-xs text-orvane-danger-text">{t.supportSendFailed}</p>}
    </div>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  const t = useTexts();
  return (
    <button type="button" className="orvane-x" aria-label={t.back} title={t.back} onClick={onBack}>
      <ArrowLeft size={18} aria-hidden="true" />
    </button>
  );
}

function TicketList({ onOpen, onNew }: { onOpen: (id: string) => void; onNew: () => void }) {
  const t = useTexts();
  const lang = useLanguage();
  const [search, setSearch] = useState("");
  const list = usePagedQuery<SupportTicket>({
    queryKey: keys.supportTickets(search),
    fetchPage: (page) => api.supportTickets({ page, query: search }),
    identity: (r) => r.id,
  });
  const { query } = list;
  return (
    <div className="flex h-full flex-col gap-3 p-5" data-testid="support-list">
      <div className="flex items-center gap-3">
        <input
          className="orvane-field min-w-0 flex-1 rounded-xl px-3 py-2"
          placeholder={t.supportSearch}
          aria-label={t.supportSearch}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {list.total !== null && (
          <span className="shrink-0 text-sm text-orvane-dim">
            {fillPlural(t.supportCount, list.total, { count: list.total })}
          </span>
        )}
        <button
          type="button"
          className="orvane-line flex shrink-0 items-center gap-1 rounded-xl px-3 py-1.5 text-sm"
          onClick={onNew}
          data-testid="support-new"
        >
          <Plus size={14} aria-hidden="true" />
          {t.supportNew}
        </button>
      </div>
      {failedRead(query) ? (
        <ListFailure title={t.supportLoadFailed} fetching={query.isFetching} onRetry={() => void query.refetch()} />
      ) : query.data && list.rows.length === 0 ? (
        search ? (
          <ListEmpty title={t.supportNoMatch} sub={t.supportNoMatchSub} />
        ) : (
          <ListEmpty title={t.supportNone} sub={t.supportNoneSub} />
        )
      ) : (
        <WindowedList
          rows={list.rows}
          rowKey={(r) => r.id}
          resetKey={search}
          onEnd={list.loadMore}
          renderRow={(r) => (
            <button
              type="button"
              className="orvane-row flex h-full w-full items-center gap-3 rounded-xl px-4 text-left"
              onClick={() => onOpen(r.id)}
              data-testid="ticket-row"
            >
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="flex items-center gap-2">
                  <StatusDot status={r.status} />
                  {/* One line whatever the subject holds: truncating keeps line breaks from growing the row. */}
                  <span className="truncate font-medium text-orvane-head" data-testid="ticket-subject">
                    {r.subject}
                  </span>
                </span>
                <span className="text-xs text-orvane-dim">
                  {statusText(r.status, t)} · {formatDateTime(r.createdAt, lang)}
                </span>
              </span>
              {r.unread && (
                <span
                  className="orvane-chip px-2 py-0.5 text-xs text-orvane-gold-soft"
                  title={t.supportUnreadHint}
                  data-testid="ticket-unread"
                >
                  {t.supportUnread}
                </span>
              )}
            </button>
          )}
        />
      )}
    </div>
  );
}

function NewTicket({ onBack, onCreated }: { onBack: () => void; onCreated: (id: string) => void }) {
  const t = useTexts();
  const create = useMutation(createTicketMutation(useQueryClient()));
  return (
    <div className="flex h-full flex-col gap-3 p-5" data-testid="support-new-view">
      <div className="flex items-center gap-2">
        <BackButton onBack={onBack} />
        <h3 className="font-semibold text-orvane-head">{t.supportNew}</h3>
      </div>
      <p className="text-sm text-orvane-sub">{t.supportNewHint}</p>
      <Composer fillHeight autoFocus onSend={async (message) => onCreated((await create.mutateAsync(message)).id)} />
    </div>
  );
}

function Thread({ id, onBack, onNew }: { id: string; onBack: () => void; onNew: () => void }) {
  const t = useTexts();
  const lang = useLanguage();
  const client = useQueryClient();
  // The ticket's subject and state come from the unfiltered list.
  const tickets = useInfiniteQuery({
    queryKey: keys.supportTickets(""),
    queryFn: ({ pageParam }) => api.supportTickets({ page: pageParam }),
    initialPageParam: 0,
    getNextPageParam: (last: Page<SupportTicket>) => (hasNextPage(last) ? last.page + 1 : undefined),
  });
  const ticket = joinPages(tickets.data?.pages ?? [], (r) => r.id).find((r) => r.id === id);
  const messages = useInfiniteQuery({
    queryKey: keys.supportMessages(id),
    queryFn: ({ pageParam }) => api.supportMessages(id, { page: pageParam }),
    initialPageParam: 0,
    getNextPageParam: (last: Page<SupportMessage>) => (hasNextPage(last) ? last.page + 1 : undefined),
  });
  const markRead = useMutation({
    mutationKey: ["support-read"],
    mutationFn: () => api.markSupportRead(id),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.supportTickets() }),
  });
  const reply = useMutation(replyMutation(client, id));
  const marked = useRef(false);
  const unread = !!ticket?.unread;
  useEffect(() => {
    if (!unread || marked.current) return;
    marked.current = true;
    markRead.mutate(undefined, { onError: () => {} });
  }, [unread, markRead]);
  const rows = joinPages(messages.data?.pages ?? [], (m) => m.id).reverse();
  const scroller = useRef<HTMLDivElement>(null);
  const newest = rows.length > 0 ? rows[rows.length - 1].id : null;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [newest]);
  const status = ticket?.status ?? "open";
  const closed = ticket !== undefined && status !== "open" && status !== "answered";
  return (
    <div className="flex h-full flex-col gap-3 p-5" data-testid="support-thread">
      <div className="flex items-center gap-2">
        <BackButton onBack={onBack} />
        <h3 className="min-w-0 flex-1 truncate font-semibold text-orvane-head">{ticket?.subject ?? ""}</h3>
        {ticket && (
          <span className="flex items-center gap-1.5 text-xs text-orvane-dim">
            <StatusDot status={status} />
            {statusText(status, t)}
          </span>
        )}
      </div>
      {failedRead(messages) ? (
        <ListFailure
          title={t.supportLoadFailed}
          fetching={messages.isFetching}
          onRetry={() => void messages.refetch()}
        />
      ) : (
        <div ref={scroller} className="flex min-h-0 flex-1 flex-col overflow-y-auto">
          <div className="mt-auto flex flex-col gap-2">
            {messages.hasNextPage && (
              <button
                type="button"
                className="orvane-line self-center rounded-xl px-3 py-1 text-xs"
                disabled={messages.isFetchingNextPage}
                onClick={() => void messages.fetchNextPage()}
              >
                {t.supportOlder}
              </button>
            )}
            {rows.map((m) => {
              const mine = m.author === "renter";
              return (
                <div
                  key={m.id}
                  className={`flex max-w-[80%] flex-col gap-0.5 rounded-xl px-3 py-2 ${mine ? "self-end bg-[#e8c46a26]" : "orvane-row self-start"}`}
                  data-testid="message"
                >
                  <span className="text-xs text-orvane-dim">
                    {mine ? t.supportYou : "Orvane"} · {formatDateTime(m.at, lang)}
                  </span>
                  <span className="text-sm whitespace-pre-wrap text-orvane-text" data-testid="message-text">
                    {m.text}
                  </span>
                </div>
              );
            })}
          </div>
        </div>
      )}
      {closed ? (
        <div className="flex flex-col items-center gap-2 text-center text-sm" data-testid="thread-closed">
          <p className="text-orvane-sub">{t.supportClosedNote}</p>
          <button type="button" className="orvane-line rounded-xl px-4 py-1.5" onClick={onNew}>
            {t.supportNew}
          </button>
        </div>
      ) : (
        <Composer onSend={(message) => reply.mutateAsync(message)} />
      )}
    </div>
  );
}

/** The support area: the list, a new request, one request's thread. Starts on the list each time it is shown. */
export function SupportTab() {
  const [view, setView] = useState<View>({ kind: "list" });
  const toList = () => setView({ kind: "list" });
  const toNew = () => setView({ kind: "new" });
  if (view.kind === "new") return <NewTicket onBack={toList} onCreated={(id) => setView({ kind: "thread", id })} />;
  if (view.kind === "thread") return <Thread key={view.id} id={view.id} onBack={toList} onNew={toNew} />;
  return <TicketList onOpen={(id) => setView({ kind: "thread", id })} onNew={toNew} />;
}
