import { useSyncExternalStore } from "react";

/** One value that parts of the page read, change and watch. */
export interface Store<T> {
  get(): T;
  /** Replaces the value (or derives it from the current one) and tells every watcher. */
  set(next: T | ((current: T) => T)): void;
  /** Runs `listener` after every change; the answer stops it. */
  subscribe(listener: () => void): () => void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      value = typeof next === "function" ? (next as (current: T) => T)(value) : next;
      // A listener may unsubscribe itself (or another) while being told.
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/**
 * Reads a store from a component, which renders again when the part it reads
 * changes. `select` must answer the same value for the same store value.
 */
export function useStore<T>(store: Store<T>): T;
export function useStore<T, S>(store: Store<T>, select: (value: T) => S): S;
export function useStore<T, S>(store: Store<T>, select?: (value: T) => S): T | S {
  const read = (): T | S => (select ? select(store.get()) : store.get());
  return useSyncExternalStore(store.subscribe, read, read);
}
