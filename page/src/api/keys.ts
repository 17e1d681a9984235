// Shared keys of the page's query cache; invalidating a key matches every
// entry whose key begins with it.
export const keys = {
  activeLeases: ["active-leases"] as const,
  catalog: ["catalog"] as const,
  balance: ["balance"] as const,
  profile: ["profile"] as const,
  legal: ["legal"] as const,
  leaseHistory: (query?: unknown) =>
    query === undefined ? (["lease-history"] as const) : (["lease-history", query] as const),
  leaseSummary: (leaseId?: string) =>
    leaseId === undefined ? (["lease-summary"] as const) : (["lease-summary", leaseId] as const),
  topUpHistory: ["topup-history"] as const,
  transfers: ["transfers"] as const,
  cardOverview: ["card-overview"] as const,
  cardPayment: (paymentId: string) => ["card-payment", paymentId] as const,
  supportTickets: (query?: unknown) =>
    query === undefined ? (["support-tickets"] as const) : (["support-tickets", query] as const),
  supportMessages: (ticketId?: string) =>
    ticketId === undefined ? (["support-messages"] as const) : (["support-messages", ticketId] as const),
};

export const LEGAL_FRESH_MS = 3600000;
