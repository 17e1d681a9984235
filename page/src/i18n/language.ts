import { useSyncExternalStore } from "react";
import { TEXTS, type Texts } from "./texts";

export type Language = "tr" | "en";

export const LANG_KEY = "orvane.desktop.lang";

function readStored(): Language {
  try {
    return localStorage.getItem(LANG_KEY) === "en" ? "en" : "tr";
  } catch {
    return "tr";
  }
}

let current: Language = readStored();
const observers = new Set<() => void>();

export function currentLanguage(): Language {
  return current;
}

/** Reads the stored choice again (start-up). */
export function loadLanguage(): Language {
  current = readStored();
  return current;
}

export function setLanguage(lang: Language): void {
  current = lang;
  try {
    localStorage.setItem(LANG_KEY, lang);
  } catch {
    // the choice still holds for this page's life
  }
  document.documentElement.lang = lang;
  for (const o of [...observers]) o();
}

export function subscribeLanguage(fn: () => void): () => void {
  observers.add(fn);
  return () => observers.delete(fn);
}

export function texts(lang: Language = current): Texts {
  return TEXTS[lang];
}

export function useLanguage(): Language {
  return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}

export function useTexts(): Texts {
  return TEXTS[useLanguage()];
}
