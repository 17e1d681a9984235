import { createStore, useStore } from "../state/store";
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

const current = createStore<Language>(readStored());

export function currentLanguage(): Language {
  return current.get();
}

/** Reads the stored choice again (start-up). */
export function loadLanguage(): Language {
  current.set(readStored());
  return current.get();
}

export function setLanguage(lang: Language): void {
  try {
    localStorage.setItem(LANG_KEY, lang);
  } catch {
    // the choice still holds for this page's life
  }
  document.documentElement.lang = lang;
  current.set(lang);
}

export const subscribeLanguage = current.subscribe;

export function texts(lang: Language = current.get()): Texts {
  return TEXTS[lang];
}

export function useLanguage(): Language {
  return useStore(current);
}

export function useTexts(): Texts {
  return TEXTS[useLanguage()];
}
