import { describe, expect, it, vi } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { SseReader } from "../../src/realtime/sse";
import { applyRealtimeEvent, keysForEvent } from "../../src/realtime/cache";
import { channelUrl, connectRealtime, socketUrl, unauthorizedFromClose } from "../../src/realtime/channel";
import { revokedError } from "../../src/realtime/page";

describe("event stream reader", () => {
  it("splits blocks on LF and CRLF blank lines, across chunks", () => {
    const r = new SseReader();
    expect(r.push(': yorum\r\n\r\nid: 7\r\nevent: lease.ready\r\ndata: {"a":\r\n')).toEqual([]);
    const blocks = r.push("data:  1}\r\n\r\nid:8\nevent:x\ndata:y\n\n");
    expect(blocks).toEqual([
      { id: "7", event: "lease.ready", data: ['{"a":', "1}"] },
      { id: "8", event: "x", data: ["y"] },
    ]);
  });
});

describe("addresses", () => {
  it("uses wss for https and adds after only to the socket", () => {
    expect(socketUrl("https://api.orvane.test/", "desktop", 12)).toBe(
      "wss://api.orvane.test/api/v1/desktop/events?after=12",
    );
    expect(socketUrl("http://127.0.0.1:8080", "desktop", null)).toBe("ws://127.0.0.1:8080/api/v1/desktop/events");
    expect(channelUrl("https://api.orvane.test", "desktop", null)).toBe(
      "https://api.orvane.test/api/v1/desktop/events",
    );
  });
  it.each([
    ["", 401, "unauthorized"],
    ["renter_blocked", 403, "renter_blocked"],
    ["session_revoked", 401, "session_revoked"],
  ])("4401 with reason %j", (reason, status, code) => {
    const e = unauthorizedFromClose(reason);
    expect([e.status, e.code]).toEqual([status, code]);
  });
  it.each([
    ["new_login", 401, "session_revoked"],
    ["blocked", 403, "renter_blocked"],
    ["other", 401, "unauthorized"],
  ])("session.revoked with reason %s", (reason, status, code) => {
    const e = revokedError({ reason });
    expect([e.status, e.code, e.message]).toEqual([status, code, "Oturum kapatıldı."]);
  });
});

describe("events to cache keys", () => {
  it.each([
    ["lease.ended", { leaseId: "L1" }, [["active-leases"], ["lease-history"], ["lease-summary", "L1"], ["balance"]]],
    ["lease.ended", {}, [["active-leases"], ["lease-history"], ["lease-summary"], ["balance"]]],
    ["balance.changed", {}, [["balance"], ["topup-history"], ["transfers"]]],
    ["transfer.updated", {}, [["transfers"], ["balance"], ["topup-history"]]],
    ["renter.updated", {}, [["profile"]]],
    ["catalog.changed", {}, [["catalog"]]],
    ["support.reply", { ticketId: "T" }, [["support-tickets"], ["support-messages", "T"]]],
    ["support.reply", { ticketId: 5 }, [["support-tickets"], ["support-messages"]]],
    ["release.published", {}, []],
  ])("%s %j", (topic, data, want) => {
    expect(keysForEvent({ topic, data })).toEqual(want);
  });

  const leases = (status: string, provisioning: unknown) => [
    { id: "L1", status, provisioning },
    { id: "L2", status: "active", provisioning: null },
  ];
  const progress = (attempt: number, percentage: number) => ({
    topic: "lease.progress",
    data: { leaseId: "L1", phase: "boot", percentage, message: "m", attempt },
  });

  it.each([
    ["newer attempt replaces", { attempt: 2, percentage: 40 }, progress(3, 5), 5],
    ["older percentage in the same attempt is ignored", { attempt: 2, percentage: 40 }, progress(2, 10), 40],
    ["higher percentage replaces", { attempt: 2, percentage: 40 }, progress(2, 60), 60],
    ["first record", null, progress(1, 0), 0],
  ])("lease.progress: %s", (_n, current, ev, percent) => {
    const client = new QueryClient();
    client.setQueryData(["active-leases"], leases("pending", current));
    applyRealtimeEvent(client, ev);
    const list = client.getQueryData<{ provisioning: { percentage: number } }[]>(["active-leases"]);
    expect(list?.[0].provisioning.percentage).toBe(percent);
    expect(client.getQueryState(["active-leases"])?.isInvalidated).toBe(false);
  });

  it("lease.progress for a rental that is already active invalidates the lease keys", () => {
    const client = new QueryClient();
    client.setQueryData(["active-leases"], leases("active", null));
    client.setQueryData(["balance"], { balanceMinor: 1 });
    applyRealtimeEvent(client, progress(1, 10));
    expect(client.getQueryState(["active-leases"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["balance"])?.isInvalidated).toBe(true);
  });

  it("resync invalidates everything", () => {
    const client = new QueryClient();
    client.setQueryData(["catalog"], {});
    client.setQueryData(["support-messages", "T"], {});
    applyRealtimeEvent(client, { topic: "resync", data: {} });
    expect(client.getQueryState(["catalog"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["support-messages", "T"])?.isInvalidated).toBe(true);
  });
});

describe("socket messages that are not events", () => {
  class FakeSocket {
    static last: FakeSocket | null = null;
    onopen: (() => void) | null = null;
    onmessage: ((m: { data: string }) => void) | null = null;
    onclose: ((c: { code: number; reason: string }) => void) | null = null;
    constructor() {
      FakeSocket.last = this;
    }
    send() {}
    close() {}
  }

  it.each([
    ["no topic", '{"id":3}'],
    ["a topic that is not text", '{"topic":5,"data":{}}'],
    ["an array", "[1,2]"],
    ["not JSON", "{oops"],
  ])("%s is logged as unreadable and reaches no handler", (_name, text) => {
    vi.stubGlobal("WebSocket", FakeSocket);
    try {
      const onEvent = vi.fn();
      const onUnreadable = vi.fn();
      const h = connectRealtime({
        surface: "desktop",
        baseUrl: "http://127.0.0.1:1",
        getToken: () => "t",
        onStatus: () => {},
        onEvent,
        onUnauthorized: () => {},
        onUnreadable,
      });
      const ws = FakeSocket.last!;
      ws.onopen?.();
      ws.onmessage?.({ data: text });
      ws.onmessage?.({ data: '{"id":4,"topic":"lease.ready","data":{"leaseId":"L1"}}' });
      expect(onUnreadable).toHaveBeenCalledTimes(1);
      expect(onEvent.mock.calls.map(([ev]) => ev.topic)).toEqual(["lease.ready"]);
      h.disconnect();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
