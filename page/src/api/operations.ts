import { del, get, patch, post, put, queryString, seg } from "./client";
import type {
  Balance,
  BankTransfer,
  CardOverview,
  CardPayment,
  ClaimReply,
  Lease,
  LeaseHistoryItem,
  LegalDocuments,
  OauthStart,
  Page,
  RenterProfile,
  SupportMessage,
  SupportTicket,
  TopUpRecord,
  TransferOverview,
} from "./types";

const lease = (id: string) => `/desktop/leases/${seg(id)}`;

export const api = {
  startOauth: (confirmPort?: number | null) =>
    post<OauthStart>(
      "/desktop/auth/google/start",
      confirmPort == null ? { provider: "google" } : { provider: "google", confirmPort },
    ),
  claimOauth: (b: { state: string; claimToken: string; confirmCode?: string; waitMs: number }) =>
    post<ClaimReply>("/desktop/auth/google/claim", b),
  logout: () => post<void>("/auth/logout"),
  me: () => get<RenterProfile>("/desktop/me"),
  acceptLegal: (b: { version: string; lang: string; documents: { terms: string; privacy: string } }) =>
    post<RenterProfile>("/desktop/me/legal/accept", b),
  updateBirthDate: (birthDate: string | null) => patch<RenterProfile>("/desktop/me/birth-date", { birthDate }),
  documents: () => get<LegalDocuments>("/legal"),
  catalog: () => get<unknown>("/desktop/catalog"),
  activeLeases: () => get<Lease[]>("/desktop/leases"),
  startLease: (b: { gameId: string; planId: string; period: string; expectedRateMinor: number; autoRenew: boolean }) =>
    post<Lease>("/desktop/leases", b),
  leaseHistory: (q: { page: number; pageSize?: number; query?: string }) =>
    get<Page<LeaseHistoryItem>>(
      `/desktop/leases/history${queryString({ page: q.page, pageSize: q.pageSize ?? 30, query: q.query })}`,
    ),
  joinLease: (code: string) => post<Lease>("/desktop/leases/join", { code }),
  leaseSummary: (id: string) => get<unknown>(`${lease(id)}/summary`),
  endLease: (id: string, forfeit: boolean) =>
    post<unknown>(`${lease(id)}/end`, forfeit ? { forfeit: true } : undefined),
  setRenewal: (id: string, autoRenew: boolean) => put<Lease>(`${lease(id)}/renewal`, { autoRenew }),
  setLeasePeriod: (id: string, period: string, expectedRateMinor?: number) =>
    put<Lease>(`${lease(id)}/period`, expectedRateMinor === undefined ? { period } : { period, expectedRateMinor }),
  setLeaseName: (id: string, name: string | null) => put<Lease>(`${lease(id)}/name`, { name }),
  createInvite: (id: string, inputScope: string) =>
    post<{ code: string; expiresAt: string }>(`${lease(id)}/invite`, { inputScope }),
  revokeInvite: (id: string) => del<void>(`${lease(id)}/invite`),
  removeGuest: (id: string) => del<void>(`${lease(id)}/guest`),
  setGuestInputScope: (id: string, inputScope: string) => put<void>(`${lease(id)}/guest/input-scope`, { inputScope }),
  leaveLease: (id: string) => post<void>(`${lease(id)}/leave`),
  requestConnection: (id: string, takeover: boolean) =>
    post<unknown>(`${lease(id)}/connection`, takeover ? { takeover: true } : {}),
  restartGame: (id: string) => post<void>(`${lease(id)}/game-restart`),
  submitStreamPairing: (id: string, pin: string) => post<void>(`${lease(id)}/stream-pairing`, { pin }),
  balance: () => get<Balance>("/desktop/balance"),
  topUpHistory: (q: { page: number; pageSize?: number }) =>
    get<Page<TopUpRecord>>(`/desktop/topups${queryString({ page: q.page, pageSize: q.pageSize ?? 30 })}`),
  cardOverview: () => get<CardOverview>("/desktop/card-payments"),
  createCardPayment: (amountMinor: number, locale: string) =>
    post<CardPayment>("/desktop/card-payments", { amountMinor, locale }),
  cardPayment: (id: string) => get<{ status: string }>(`/desktop/card-payments/${seg(id)}`),
  cancelCardPayment: (id: string) => post<void>(`/desktop/card-payments/${seg(id)}/cancel`, {}),
  transfers: () => get<TransferOverview>("/desktop/transfers"),
  createTransfer: (amountMinor: number, declaredName: string) =>
    post<BankTransfer>("/desktop/transfers", { amountMinor, declaredName }),
  markTransferSent: (id: string) => post<void>(`/desktop/transfers/${seg(id)}/sent`, {}),
  unmarkTransferSent: (id: string) => post<void>(`/desktop/transfers/${seg(id)}/unsent`, {}),
  cancelTransfer: (id: string) => post<void>(`/desktop/transfers/${seg(id)}/cancel`, {}),
  supportTickets: (q: { page: number; pageSize?: number; query?: string }) =>
    get<Page<SupportTicket>>(
      `/desktop/support/tickets${queryString({ page: q.page, pageSize: q.pageSize ?? 30, query: q.query })}`,
    ),
  createSupportTicket: (message: string, appVersion?: string | null) =>
    post<{ id: string }>("/desktop/support/tickets", appVersion ? { message, appVersion } : { message }),
  supportMessages: (id: string, q: { page: number; pageSize?: number }) =>
    get<Page<SupportMessage>>(
      `/desktop/support/tickets/${seg(id)}/messages${queryString({ page: q.page, pageSize: q.pageSize ?? 50 })}`,
    ),
  replySupportTicket: (id: string, message: string) =>
    post<void>(`/desktop/support/tickets/${seg(id)}/messages`, { message }),
  markSupportRead: (id: string) => post<void>(`/desktop/support/tickets/${seg(id)}/read`),
  report: (b: { reports: unknown[]; attachment?: { note: string; content: string } }) =>
    post<void>("/clients/reports", b),
  sendLogs: (b: {
    source: string;
    installId: string;
    appVersion: string | null;
    platform: string;
    note: string;
    content: string;
  }) => post<void>("/clients/logs", b),
};
