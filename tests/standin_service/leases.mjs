// The stand-in service's rentals: catalog prices checked on start, ending with
// and without forfeit, renewal, period, name, game restart, summaries, invites,
// joining and leaving. Every change is announced on the "lease" topic.
//
// State it reads (all through /_control/state): `leases`, `balanceMinor`,
// `catalog`, `now` (ISO time the service counts from; default the real time),
// `summaries` (id → summary), `joinable` (code → rental handed to the joiner),
// `inviteTtlMs`, `nextErrors` ([{method, path, status, code, details}], each
// answered once, details included). A rental may carry `forfeitRequired`
// (ending it without forfeit is refused) and `restartUnsupported`.
// `activation` ({afterMs, connection, pinForwardUrl, streamPolicy}) makes every
// new rental active after `afterMs` with that machine; `endSummaries` keeps a
// summary and a history line for every rental that ends.

const nowOf = (state) => (state.now ? Date.parse(state.now) : Date.now());
const PERIODS = ["hour", "day", "week", "month"];

function priceFor(state, gameId, planId, period) {
  const game = state.catalog?.games?.find((g) => g.id === gameId);
  const offer = game?.offers?.find((o) => o.planId === planId);
  const p = offer?.periodPrices?.[period];
  return { game, offer, price: typeof p === "number" ? p : null };
}

const connectionRequests = (state) => (state.connectionRequests ??= []);

/**
 * The machine's connection: ready with the rental's `connection` once the
 * rental is active and its machine reported ready (a rental without
 * `awaitReady` counts as ready from the start; with it, only after
 * "lease.ready" went out through /_control/emit), else not ready with the
 * rental's `connectionReason` or "machine_unreachable". A rental's
 * `connectionOffers` (a list) answers its requests one by one first.
 */
function connectionOffer(state, lease) {
  const scripted = lease.connectionOffers?.shift();
  if (scripted) return scripted;
  const ready = lease.status === "active" && lease.connection && (!lease.awaitReady || state.readyLeases?.includes(lease.id));
  if (ready) return { status: "ready", reason: null, streamPolicy: lease.streamPolicy ?? null, ...lease.connection };
  return { status: "not_ready", reason: lease.connectionReason ?? "machine_unreachable", address: null, streamPolicy: null };
}

/** The stand-in streaming host takes the PIN the user would type, e.g. at `/_standin?enter_pin=`. */
async function forwardPin(url, pin) {
  try {
    await fetch(`${url}${encodeURIComponent(pin)}`);
  } catch {
    // The host may be gone; the page ignores how the relay went.
  }
}

const PERIOD_MS = { hour: 3600000, day: 86400000, week: 7 * 86400000, month: 30 * 86400000 };

/**
 * The rental's machine came up: it is active, with the connection of `activation`, and its first
 * period is charged in advance, as the start dialog promised: the balance falls by the period's
 * price, which the rental counts as spent, and the rental is paid for that period.
 */
function activate(state, lease, activation, now) {
  state.balanceMinor -= lease.periodRateMinor;
  return {
    ...lease,
    status: "active",
    activatedAt: new Date(now).toISOString(),
    paidThrough: new Date(now + PERIOD_MS[lease.billingPeriod]).toISOString(),
    spentMinor: lease.spentMinor + lease.periodRateMinor,
    provisioning: null,
    connection: activation.connection,
    pinForwardUrl: activation.pinForwardUrl ?? null,
    streamPolicy: activation.streamPolicy ?? null,
  };
}

/**
 * What the service keeps of a rental the renter ended: its summary, and its line in the history.
 * What it spent is what it was charged; one ended while still being prepared was charged nothing
 * and counts as cancelled.
 */
function noteEnded(state, lease) {
  const now = nowOf(state);
  const durationMinutes = Math.max(1, Math.round((now - Date.parse(lease.activatedAt ?? lease.startedAt)) / 60000));
  const endedAt = new Date(now).toISOString();
  const spentMinor = lease.spentMinor;
  const status = lease.status === "pending" ? "cancelled" : "ended";
  state.summaries = { ...state.summaries, [lease.id]: { ...lease, planName: lease.plan?.name ?? null, status, endReason: "renter", endedAt, durationMinutes, spentMinor, refundedMinor: 0 } };
  const line = { leaseId: lease.id, name: lease.name, game: { name: lease.game.name }, date: endedAt, status, spentMinor, durationMinutes };
  state.history = [line, ...(state.history ?? [])];
}

/** Notes the readiness events the control API sends, so that a waiting machine answers ready. */
export function noteLeaseEvent(state, topic, data) {
  if (topic === "lease.ready" && typeof data?.leaseId === "string") state.readyLeases = [...(state.readyLeases ?? []), data.leaseId];
}

export async function leaseApi({ state, current, json, fail, broadcast }, method, path, body) {
  const changed = () => broadcast("lease", {});
  const forced = (state.nextErrors ?? []).findIndex((e) => (!e.method || e.method === method) && e.path === path);
  if (forced >= 0) {
    const [e] = state.nextErrors.splice(forced, 1);
    json(e.status ?? 409, { code: e.code, message: e.code, details: e.details ?? null });
    return true;
  }

  if (method === "POST" && path === "/desktop/leases") {
    const { game, offer, price } = priceFor(state, body?.gameId, body?.planId, body?.period);
    if (!game) return fail(404, "game_unavailable"), true;
    if (!offer) return fail(409, "plan_unavailable"), true;
    if (price === null) return fail(409, "period_unavailable"), true;
    if (price !== body?.expectedRateMinor) return fail(409, "rate_changed"), true;
    if (state.balanceMinor < price) return fail(402, "insufficient_balance"), true;
    const id = `lease-${state.leases.length + 1}-${Math.floor(Math.random() * 1e6)}`;
    const lease = {
      id,
      role: "renter",
      status: "pending",
      name: null,
      game: { id: game.id, name: game.name, iconUrl: game.iconUrl ?? null },
      plan: { id: offer.planId, name: offer.name, nameEn: offer.nameEn ?? offer.name, gpu: offer.gpu || null },
      billingPeriod: body.period,
      periodRateMinor: price,
      nextBillingPeriod: null,
      nextPeriodRateMinor: null,
      paidThrough: null,
      scheduledEndAt: null,
      autoRenew: body.autoRenew === true,
      startedAt: new Date(nowOf(state)).toISOString(),
      activatedAt: null,
      spentMinor: 0,
      participants: [],
      provisioning: { phase: "queued", percentage: 0, message: "", attempt: 1 },
      gameClosedSince: null,
      gameProblem: null,
      unreachableSince: null,
      streamPolicy: null,
    };
    state.leases = [...state.leases, lease];
    if (state.activation) {
      const activation = state.activation;
      setTimeout(() => {
        const now = current();
        if (!now.leases.some((l) => l.id === id && l.status === "pending")) return;
        now.leases = now.leases.map((l) => (l.id === id ? activate(now, l, activation, nowOf(now)) : l));
        broadcast("lease", {});
        broadcast("balance", {});
      }, activation.afterMs).unref();
    }
    changed();
    json(200, lease);
    return true;
  }

  if (method === "POST" && path === "/desktop/leases/join") {
    const lease = state.joinable?.[body?.code];
    if (!lease) return fail(404, "not_found"), true;
    state.leases = [...state.leases.filter((l) => l.id !== lease.id), lease];
    changed();
    json(200, lease);
    return true;
  }

  const m = /^\/desktop\/leases\/([^/]+)\/(end|renewal|period|name|game-restart|summary|invite|guest|guest\/input-scope|leave|connection|stream-pairing)$/.exec(path);
  if (!m) return false;
  const id = decodeURIComponent(m[1]);
  const op = m[2];
  const lease = state.leases.find((l) => l.id === id);
  if (method === "GET" && op === "summary") {
    const summary = state.summaries?.[id];
    return summary ? json(200, summary) : fail(404, "not_found"), true;
  }
  if (!lease) return fail(404, "lease_not_found"), true;
  const replace = (next) => {
    state.leases = state.leases.map((l) => (l.id === id ? next : l));
    changed();
    json(200, next);
    return true;
  };
  const done = () => {
    changed();
    json(204);
    return true;
  };

  if (method === "POST" && op === "end") {
    if (lease.forfeitRequired && !body?.forfeit) return fail(409, "forfeit_required"), true;
    state.leases = state.leases.filter((l) => l.id !== id);
    if (state.endSummaries) noteEnded(state, lease);
    return done();
  }
  if (method === "PUT" && op === "renewal") return replace({ ...lease, autoRenew: body?.autoRenew === true });
  if (method === "PUT" && op === "name") return replace({ ...lease, name: body?.name ?? null });
  if (method === "PUT" && op === "period") {
    const to = PERIODS.indexOf(body?.period);
    const from = PERIODS.indexOf(lease.billingPeriod);
    if (to < 0) return fail(400, "period_unavailable"), true;
    if (to < from) return fail(409, "period_downgrade"), true;
    if (to === from) return replace({ ...lease, nextBillingPeriod: null, nextPeriodRateMinor: null });
    const { price } = priceFor(state, lease.game.id, lease.plan.id, body.period);
    if (price === null) return fail(409, "period_unavailable"), true;
    if (price !== body?.expectedRateMinor) return fail(409, "rate_changed"), true;
    return replace({ ...lease, nextBillingPeriod: body.period, nextPeriodRateMinor: price });
  }
  if (method === "POST" && op === "game-restart") {
    if (lease.restartUnsupported) return fail(409, "game_restart_unsupported"), true;
    return done();
  }
  if (method === "POST" && op === "invite") {
    if (lease.status !== "active") return fail(409, "lease_not_active"), true;
    if (lease.participants.some((p) => p.role === "guest")) return fail(409, "guest_present"), true;
    lease.invite = { code: "ACDE-2345", inputScope: body?.inputScope, expiresAt: new Date(nowOf(state) + (state.inviteTtlMs ?? 600000)).toISOString() };
    json(200, { code: lease.invite.code, expiresAt: lease.invite.expiresAt });
    return true;
  }
  if (method === "DELETE" && op === "invite") {
    delete lease.invite;
    return done();
  }
  if (method === "DELETE" && op === "guest") {
    state.leases = state.leases.map((l) => (l.id === id ? { ...l, participants: l.participants.filter((p) => p.role !== "guest") } : l));
    return done();
  }
  if (method === "PUT" && op === "guest/input-scope") {
    const participants = lease.participants.map((p) => (p.role === "guest" ? { ...p, inputScope: body?.inputScope } : p));
    state.leases = state.leases.map((l) => (l.id === id ? { ...l, participants } : l));
    return done();
  }
  if (method === "POST" && op === "connection") {
    connectionRequests(state).push({ leaseId: id, takeover: body?.takeover === true });
    json(200, connectionOffer(state, lease));
    return true;
  }
  if (method === "POST" && op === "stream-pairing") {
    const pin = typeof body?.pin === "string" ? body.pin : "";
    if (!/^\d{4}$/.test(pin)) return fail(400, "invalid_pin"), true;
    (state.streamPairings ??= []).push({ leaseId: id, pin });
    if (lease.pinForwardUrl) await forwardPin(lease.pinForwardUrl, pin);
    json(204);
    return true;
  }
  if (method === "POST" && op === "leave") {
    state.leases = state.leases.filter((l) => l.id !== id);
    return done();
  }
  return false;
}
