import { describe, expect, it } from "vitest";
import { tr } from "../../src/i18n/texts-tr";
import { en } from "../../src/i18n/texts-en";
import { DEFAULT_QUALITY } from "../../src/stream/quality";
import { bitrateDropTitle } from "../../src/screens/lease/StreamParts";
import { endedNotice, failureOutcome, ranOutUnrenewed } from "../../src/screens/lease/streamOutcome";

describe("failure outcomes", () => {
  const own = { guest: false, offline: false };
  it.each([
    [
      "machine_unreachable",
      { guest: false, offline: true },
      "Bulut bilgisayarına ulaşılamıyor",
      "Bulut bilgisayarı şu an çevrimdışı. Yeniden başlatılıyor ya da ağ bağlantısı kopmuş olabilir. Geri geldiğinde kendiliğinden bağlanılır. Kiralaman sürüyor, ödenmiş süren işlemeye devam ediyor.",
    ],
    [
      "machine_unreachable",
      own,
      "Bağlantı kurulamadı",
      "Bulut bilgisayarındaki yayın yazılımı yanıt vermedi. Kiralaman sürüyor, ödenmiş süren işlemeye devam ediyor.",
    ],
    ["no_video", { guest: true, offline: false }, tr.noVideoTitle, `${tr.noVideoSub} Kiralama sürüyor.`],
    ["allow_rejected", own, "Bağlantı kurulamadı", `${tr.allowRejectedSub} ${tr.failOutcomeActive}`],
    ["connected_elsewhere", own, "Başka bir cihazda açık", tr.elsewhereSub],
    ["client_limit", own, tr.clientLimitTitle, tr.clientLimitSub],
    ["identity_changed", { guest: true, offline: true }, "Bağlantı kurulamadı", "Kiralama sürüyor."],
    [null, own, "Bağlantı kurulamadı", tr.failOutcomeActive],
  ])("%s %o", (reason, who, title, text) => expect(failureOutcome(reason, who, tr)).toEqual({ title, text }));
});

describe("the ended notice", () => {
  const seenOff = { autoRenew: false, paidThrough: "2026-12-16T12:00:00Z" };
  it.each([
    [
      "ran out with renewal off",
      { endReason: "renter", endedAt: "2026-12-16T12:00:00Z" },
      seenOff,
      tr.endedSubRenewalOff,
    ],
    [
      "ended by the renter before the paid end",
      { endReason: "renter", endedAt: "2026-12-16T11:59:59Z" },
      seenOff,
      tr.endedSub,
    ],
    [
      "renewal was on",
      { endReason: "renter", endedAt: "2026-12-16T13:00:00Z" },
      { ...seenOff, autoRenew: true },
      tr.endedSub,
    ],
    ["never seen in the list", { endReason: "renter", endedAt: "2026-12-16T13:00:00Z" }, null, tr.endedSub],
  ])("%s", (_name, summary, seen, text) =>
    expect(endedNotice(summary, seen, tr)).toEqual({ title: tr.endedTitle, text, figures: true }),
  );

  it.each([
    ["panel", tr.endedTitlePanel, tr.endedSubPanel],
    ["balance", tr.endedTitleBalance, tr.endedSubBalance],
    ["game_unreachable", tr.endedTitleGame, tr.endedSubGame],
    ["something_new", tr.endedTitle, tr.endedSub],
  ])("the reason %s", (endReason, title, text) =>
    expect(endedNotice({ endReason }, null, tr)).toMatchObject({ title, text }),
  );

  it("a cancelled rental shows no figures", () => {
    expect(endedNotice({ endReason: "provision_failed", status: "cancelled" }, null, tr)).toEqual({
      title: tr.endedTitleProvision,
      text: tr.endedSubProvision,
      figures: false,
    });
    expect(ranOutUnrenewed({ endedAt: "not a time" }, seenOff)).toBe(false);
  });
});

describe("the bitrate notice's tooltip", () => {
  const drop = (froze: boolean, persisted: boolean) => ({
    fromKbps: 20000,
    toKbps: 10000,
    froze,
    persisted,
    quality: DEFAULT_QUALITY,
  });
  it.each([
    [
      "tr",
      true,
      true,
      "Bağlantın 20 Mbit/s'i taşımadı, görüntü dondu. Bit hızı 10 Mbit/s'e çekildi. Ayarlar → Yayın ayarları'ndan değiştirebilirsin.",
    ],
    [
      "tr",
      false,
      true,
      "Bağlantın 20 Mbit/s'i taşımadı, bulut bilgisayarından görüntü gelmedi. Bit hızı 10 Mbit/s'e çekildi. Ayarlar → Yayın ayarları'ndan değiştirebilirsin.",
    ],
    ["tr", true, false, "Bağlantın 20 Mbit/s'i taşımadı, görüntü dondu. Bu kiralamada bit hızı 10 Mbit/s'e çekildi."],
    [
      "tr",
      false,
      false,
      "Bağlantın 20 Mbit/s'i taşımadı, bulut bilgisayarından görüntü gelmedi. Bu kiralamada bit hızı 10 Mbit/s'e çekildi.",
    ],
    [
      "en",
      true,
      true,
      "Your connection couldn't carry 20 Mbit/s, the picture froze. The bitrate was set to 10 Mbit/s. You can change it in Settings → Stream settings.",
    ],
    [
      "en",
      false,
      true,
      "Your connection couldn't carry 20 Mbit/s, no picture arrived from the cloud PC. The bitrate was set to 10 Mbit/s. You can change it in Settings → Stream settings.",
    ],
    [
      "en",
      true,
      false,
      "Your connection couldn't carry 20 Mbit/s, the picture froze. The bitrate was lowered to 10 Mbit/s for this rental.",
    ],
    [
      "en",
      false,
      false,
      "Your connection couldn't carry 20 Mbit/s, no picture arrived from the cloud PC. The bitrate was lowered to 10 Mbit/s for this rental.",
    ],
  ] as const)("%s, froze %s, saved %s", (lang, froze, persisted, title) =>
    expect(bitrateDropTitle(drop(froze, persisted), { tr, en }[lang])).toBe(title),
  );
});
