import { describe, expect, it } from "vitest";
import { ApiError } from "../../src/api/errors";
import type { StreamPolicy } from "../../src/api/types";
import {
  connectErrorReason,
  decideStop,
  dropDetail,
  loweredPreference,
  lowerBitrate,
  loweringLine,
} from "../../src/stream/dropRules";
import type { StreamQuality } from "../../src/stream/quality";

const q = (
  width: number,
  height: number,
  fps: number,
  bitrateKbps = 20000,
  bitrateMode: "auto" | "manual" = "auto",
): StreamQuality => ({
  width,
  height,
  fps,
  bitrateKbps,
  bitrateMode,
});
const cap = (maxBitrateKbps: number): StreamPolicy => ({
  resolutions: ["1280x720", "1920x1080"],
  framerates: [30, 60],
  maxBitrateKbps,
});
const apiError = (code: string) => new ApiError({ status: 400, code, message: code });

describe("failure reason of a connect error", () => {
  it("names an address the service cannot serve and calls everything else unknown", () => {
    const cases: [unknown, string][] = [
      [apiError("ipv6_not_supported"), "address_unsupported"],
      [apiError("client_address_private"), "address_unsupported"],
      [apiError("client_address_unknown"), "address_unsupported"],
      [apiError("lease_not_found"), "unknown"],
      [new Error("client_address_private"), "unknown"],
      ["timeout", "unknown"],
    ];
    for (const [error, reason] of cases) expect(connectErrorReason(error), String(error)).toBe(reason);
  });
});

describe("lowering the bitrate after a lost picture", () => {
  it("takes the last good bitrate, else the automatic one, else half, whichever is first below the current one", () => {
    const cases: [string, Parameters<typeof lowerBitrate>[0], number | null][] = [
      [
        "20 Mbit/s at 1080p60 with nothing better known",
        { currentKbps: 20000, lastGoodKbps: null, quality: q(1920, 1080, 60), policy: null, monitors: [] },
        10000,
      ],
      [
        "a last good bitrate below",
        { currentKbps: 20000, lastGoodKbps: 12000, quality: q(1920, 1080, 60), policy: null, monitors: [] },
        12000,
      ],
      [
        "a last good bitrate above is skipped",
        { currentKbps: 8000, lastGoodKbps: 12000, quality: q(1280, 720, 30), policy: null, monitors: [] },
        4444,
      ],
      [
        "a manual 50 Mbit/s falls to the automatic one",
        {
          currentKbps: 50000,
          lastGoodKbps: null,
          quality: q(1920, 1080, 60, 50000, "manual"),
          policy: null,
          monitors: [],
        },
        20000,
      ],
      [
        "the automatic one under the plan's cap",
        { currentKbps: 18000, lastGoodKbps: null, quality: q(1920, 1080, 60), policy: cap(15000), monitors: [] },
        15000,
      ],
      [
        "the plan's mode decides the automatic one",
        { currentKbps: 30000, lastGoodKbps: null, quality: q(2560, 1440, 90), policy: cap(0), monitors: [] },
        20000,
      ],
      [
        "half rounded down to a whole megabit",
        { currentKbps: 7500, lastGoodKbps: null, quality: q(3840, 2160, 120), policy: null, monitors: [] },
        3000,
      ],
      [
        "nothing below 3 Mbit/s",
        { currentKbps: 3000, lastGoodKbps: null, quality: q(1280, 720, 30), policy: null, monitors: [] },
        null,
      ],
      [
        "no current bitrate",
        { currentKbps: 0, lastGoodKbps: 5000, quality: q(1920, 1080, 60), policy: null, monitors: [] },
        null,
      ],
    ];
    for (const [name, input, want] of cases) expect(lowerBitrate(input), name).toBe(want);
  });

  it("keeps a manual preference manual unless the new bitrate is the formula's", () => {
    expect(loweredPreference(q(1920, 1080, 60, 50000, "manual"), 20000)).toEqual(q(1920, 1080, 60, 50000, "auto"));
    expect(loweredPreference(q(1920, 1080, 60, 50000, "manual"), 12000)).toEqual(q(1920, 1080, 60, 12000, "manual"));
  });
});

describe("a stopped stream", () => {
  it("reconnects soon after a lowering, later after a drop, and gives up on the fourth counted failure", () => {
    const cases: [string, Parameters<typeof decideStop>[0], ReturnType<typeof decideStop>][] = [
      [
        "lost picture, lowered",
        { code: -101, frames: 0, liveMs: 0, failures: 2, lowered: true },
        { kind: "reconnect", failures: 2, delayMs: 1000 },
      ],
      [
        "lost picture, nothing lower",
        { code: -101, frames: 0, liveMs: 0, failures: 1, lowered: false },
        { kind: "reconnect", failures: 2, delayMs: 1000 },
      ],
      [
        "fourth lost picture with nothing lower",
        { code: -101, frames: 10, liveMs: 5000, failures: 3, lowered: false },
        { kind: "fail", failures: 4, reason: "no_video" },
      ],
      [
        "frozen after a minute live clears the count",
        { code: -1001, frames: 900, liveMs: 60000, failures: 3, lowered: false },
        { kind: "reconnect", failures: 1, delayMs: 1000 },
      ],
      [
        "host closed with frames",
        { code: 0, frames: 500, liveMs: 1000, failures: 3, lowered: false },
        { kind: "reconnect", failures: 1, delayMs: 5000 },
      ],
      [
        "a drop without frames counts on",
        { code: -3, frames: 0, liveMs: 0, failures: 2, lowered: false },
        { kind: "reconnect", failures: 3, delayMs: 5000 },
      ],
      [
        "the fourth drop without frames",
        { code: null, frames: 0, liveMs: 0, failures: 3, lowered: false },
        { kind: "fail", failures: 4, reason: "machine_unreachable" },
      ],
    ];
    for (const [name, input, want] of cases) expect(decideStop(input), name).toEqual(want);
  });

  it("describes the drop for the failure report and the lowering for the log", () => {
    expect(dropDetail(-101, "no frame")).toBe("kopuş kodu -101: no frame");
    expect(dropDetail(null, null)).toBe("kopuş kodu yok");
    expect(loweringLine(false, 20000, 10000, false)).toBe(
      "görüntü gelmedi (20 Mbit/s): bit hızı 10 Mbit/s ile yeniden bağlanılacak — yalnız bu kiralama için",
    );
    expect(loweringLine(true, 4500, 3000, true)).toBe(
      "yayın dondu (4.5 Mbit/s): bit hızı 3 Mbit/s ile yeniden bağlanılacak — elle seçilen değer kayda da yazıldı",
    );
  });
});
