// What the page reads in the service's answers.

export interface RenterProfile {
  email: string;
  birthDate: string | null;
  termsAcceptanceRequired: boolean;
}

export interface ServiceSession {
  token: string;
  renter?: RenterProfile;
  [key: string]: unknown;
}

export interface OauthStart {
  state: string;
  authUrl: string;
  claimToken: string;
  windowTitle: string;
}

export interface ClaimReply {
  token?: string;
  renter?: RenterProfile;
  [key: string]: unknown;
}

export type BillingPeriod = "hour" | "day" | "week" | "month";

export interface Provisioning {
  phase: string;
  percentage: number;
  message: string;
  attempt: number;
}

export interface StreamPolicy {
  resolutions: string[];
  framerates: number[];
  maxBitrateKbps: number;
}

export interface Lease {
  id: string;
  role: "renter" | "guest" | string;
  status: "pending" | "active" | string;
  name: string | null;
  game: { id: string; name: string; iconUrl: string | null };
  plan: { id: string; name: string; nameEn: string; gpu: string | null };
  billingPeriod: BillingPeriod;
  periodRateMinor: number;
  nextBillingPeriod: BillingPeriod | null;
  nextPeriodRateMinor: number | null;
  paidThrough: string | null;
  scheduledEndAt: string | null;
  autoRenew: boolean;
  startedAt: string;
  activatedAt: string | null;
  spentMinor: number;
  participants: { role: string; inputScope: string; email: string }[];
  provisioning: Provisioning | null;
  gameClosedSince: string | null;
  gameProblem: string | null;
  unreachableSince: string | null;
  streamPolicy: StreamPolicy | null;
}

export interface Balance {
  balanceMinor: number;
}

export interface Page<T> {
  items: T[];
  page: number;
  pageSize: number;
  totalItems: number;
}

export const hasNextPage = (p: Page<unknown>) => (p.page + 1) * p.pageSize < p.totalItems;

/** Joins pages in order; the first item with a given identity wins. */
export function joinPages<T>(pages: Page<T>[], identity: (item: T) => string): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const p of pages) {
    for (const item of p.items) {
      const id = identity(item);
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(item);
    }
  }
  return out;
}

export const leaseDisplayName = (l: { name: string | null; game?: { name: string } | null }) =>
  l.name || l.game?.name || "";

export interface LeaseHistoryItem {
  leaseId: string;
  name: string | null;
  game: { name: string };
  date: string;
  status: string;
  spentMinor: number;
  durationMinutes: number;
}

export interface TopUpRecord {
  topUpId: string;
  source: string;
  amountMinor: number;
  completedAt: string | null;
  date: string;
}

export interface TopUpLimits {
  minMinor: number;
  maxMinor: number;
  dailyRemainingMinor: number;
}

export interface CardOverview {
  available: boolean;
  unavailableReason: string | null;
  publishableKey: string | null;
  limits: TopUpLimits;
}

export interface CardPayment {
  paymentId: string;
  clientSecret: string;
  amountMinor: number;
}

export interface BankTransfer {
  transferId: string;
  code: string;
  amountMinor: number;
  declaredName: string;
  expiresAt: string;
  sentAt: string | null;
  account: { recipient: string; bank: string | null; iban: string } | null;
}

export interface TransferOverview {
  available: boolean;
  unavailableReason: string | null;
  limits: TopUpLimits;
  open: BankTransfer[];
}

export interface SupportTicket {
  id: string;
  subject: string;
  status: string;
  createdAt: string;
  unread: boolean;
}

export interface SupportMessage {
  id: string;
  author: string;
  at: string;
  text: string;
}

export interface LegalDocument {
  title: string;
  updated: string;
  note: string;
  sections: { heading: string; body: string[] }[];
  sha256: string;
}

export interface LegalDocuments {
  version: string;
  documents: Record<"tr" | "en", { terms: LegalDocument; privacy: LegalDocument }>;
}
