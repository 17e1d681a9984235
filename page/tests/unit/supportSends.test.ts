import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MutationObserver, type QueryClient } from "@tanstack/react-query";
import { configureApi } from "../../src/api/client";
import { createQueryClient } from "../../src/session/queryClient";
import { initReporter, resetReporterForTests, setReportSender, type PageReport } from "../../src/reports/reporter";
import { createTicketMutation, replyMutation } from "../../src/support/supportSends";

describe("support messages that fail to send", () => {
  let sent: PageReport[];
  beforeEach(() => {
    vi.useFakeTimers();
    resetReporterForTests();
    sent = [];
    setReportSender(async (reports) => void sent.push(...reports));
    initReporter({ source: "desktop", platform: "linux", installId: "inst-12345678" });
    configureApi({ baseUrl: "https://api.test", getToken: () => "tok" });
    vi.stubGlobal(
      "fetch",
      async () =>
        new Response(JSON.stringify({ code: "unavailable", message: "kapalı", details: null }), { status: 503 }),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    [
      "a new request",
      (c: QueryClient) => new MutationObserver(c, createTicketMutation(c)).mutate("yardım"),
      "POST /desktop/support/tickets: kapalı",
      "support-ticket",
    ],
    [
      "a reply",
      (c: QueryClient) => new MutationObserver(c, replyMutation(c, "t-7")).mutate("yardım"),
      "POST /desktop/support/tickets/t-7/messages: kapalı",
      "support-reply",
    ],
  ])("%s is reported like every failed request", async (_name, send, message, mutation) => {
    await expect(send(createQueryClient())).rejects.toMatchObject({ status: 503 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.map((r) => [r.code, r.message, r.context])).toEqual([["api.503.unavailable", message, { mutation }]]);
  });
});
