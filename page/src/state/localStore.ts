/** The web view's local storage, or null where the page may not use it. */
export function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Writes a value as JSON; a refused write leaves the running page's copy as the only one. */
export function storeJson(key: string, value: unknown): void {
  try {
    localStore()?.setItem(key, JSON.stringify(value));
  } catch {
    // kept for this run only
  }
}
