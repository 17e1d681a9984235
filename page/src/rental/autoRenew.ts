import { createStore, useStore } from "../state/store";
import { localStore, storeJson } from "../state/localStore";

export const AUTO_RENEW_KEY = "orvane.lease.auto-renew";

/** Anything but a stored JSON boolean reads as off. */
export function readAutoRenew(storage: Pick<Storage, "getItem"> | null): boolean {
  try {
    return JSON.parse(storage?.getItem(AUTO_RENEW_KEY) ?? "false") === true;
  } catch {
    return false;
  }
}

const autoRenew = createStore<boolean>(readAutoRenew(localStore()));

/** The running page keeps the new value even when the storage refuses it. */
export function setAutoRenewDefault(on: boolean): void {
  autoRenew.set(on);
  storeJson(AUTO_RENEW_KEY, on);
}

export const getAutoRenewDefault = () => autoRenew.get();
export const useAutoRenewDefault = () => useStore(autoRenew);
