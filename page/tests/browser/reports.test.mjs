import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, pageTimersPast, probe, probed, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const uploads = async () =>
  (await h.requests()).filter((r) => r.method === "POST" && r.path === "/api/v1/clients/reports");

describe("error reports", () => {
  test("a thrown error becomes one scrubbed report; the same error again is folded", async () => {
    const { page } = await h.open({ session: AYSE, before: probe });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    await page.evaluate(() => {
      const boom = () => {
        throw new TypeError(
          "istek düştü: Bearer eyJhbGciOi.x-y_z ayse.k+1@example.com.tr https://x.test/a?token=s3cr3t&page=2",
        );
      };
      setTimeout(boom);
      setTimeout(boom, 10);
    });
    const [up] = await until(
      async () => {
        const u = await uploads();
        return u.length >= 1 && u;
      },
      { what: "report upload" },
    );
    // past the send delay on the page's own timers: a second upload would have been sent by then
    await pageTimersPast(page, 1500);
    assert.equal((await probed(page)).sent["/api/v1/clients/reports"], 1);
    assert.equal((await uploads()).length, 1);
    const reports = up.body.reports;
    assert.equal(reports.length, 1);
    const r = reports[0];
    assert.equal(r.kind, "error");
    assert.equal(r.code, "TypeError");
    assert.equal(r.message, "istek düştü: Bearer [gizli] [e-posta] https://x.test/a?token=[gizli]&page=2");
    assert.doesNotMatch(r.detail ?? "", /eyJhbGciOi|s3cr3t|example\.com/);
    assert.equal(r.source, "desktop");
    assert.equal(r.installId, "install-1234abcd");
    assert.equal(r.platform, "linux");
    assert.equal(r.appVersion, "1.4.0-test");
    assert.match(r.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test("the program's queued reports are uploaded with the log and acknowledged; a panic of this run stays queued", async () => {
    const future = new Date(Date.now() + 3600_000).toISOString().replace(/\.\d{3}Z$/, "Z");
    const { standin } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => {
        s.pending = [
          {
            id: "r1",
            kind: "error",
            code: "net",
            message: "bağlantı koptu user@example.com",
            detail: "",
            at: "2026-12-01T10:00:00Z",
            attachLog: false,
            context: null,
          },
          {
            id: "r2",
            kind: "unclean_exit",
            code: null,
            message: "önceki oturum düzgün kapanmadı",
            detail: "Bearer abc.def",
            at: "2026-12-01T10:01:00Z",
            appVersion: "1.3.9",
            attachLog: true,
            context: { a: "b" },
          },
          { id: "p1", kind: "panic", code: "panic", message: "PANİK", at: future, attachLog: true },
        ];
      },
    });
    await until(() => standin.acked.length === 2, { what: "acknowledgement" });
    assert.deepEqual(standin.acked, ["r1", "r2"]);
    assert.deepEqual(
      standin.pending.map((r) => r.id),
      ["p1"],
    );
    const up = (await uploads()).find((u) => u.body.attachment);
    assert.equal(up.body.attachment.note, "çökme");
    assert.match(up.body.attachment.content, /açılış/);
    const [a, b] = up.body.reports;
    assert.deepEqual(a, {
      source: "desktop",
      kind: "error",
      code: "net",
      message: "bağlantı koptu [e-posta]",
      appVersion: "1.4.0-test",
      platform: "linux",
      installId: "install-1234abcd",
      at: "2026-12-01T10:00:00Z",
    });
    assert.equal(b.detail, "Bearer [gizli]");
    assert.equal(b.appVersion, "1.3.9");
    assert.equal(b.code, undefined);
    assert.deepEqual(b.context, { a: "b" });
    const names = standin.names();
    assert.ok(names.indexOf("log_bundle") < names.indexOf("ack_client_reports"));
  });

  test("a refused attachment is dropped and the reports go without it", async () => {
    await h.control("fail", { method: "POST", path: "/clients/reports", status: 413, code: "too_large", times: 1 });
    const { standin } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => {
        s.pending = [{ id: "r1", kind: "error", message: "bir", at: "2026-12-01T10:00:00Z", attachLog: false }];
      },
    });
    await until(() => standin.acked.length === 1, { what: "acknowledgement" });
    const ups = await uploads();
    assert.equal(ups.length, 2);
    assert.ok(ups[0].body.attachment);
    assert.equal(ups[1].body.attachment, undefined);
    assert.equal(ups[0].body.attachment.note, "hata");
    assert.ok(
      standin.commands.some((c) => c.cmd === "log_client_line" && /günlükle gönderilemedi/.test(c.args.message)),
    );
  });
});
