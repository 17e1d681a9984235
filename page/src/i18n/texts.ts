import { tr } from "./texts-tr";
import { en } from "./texts-en";

export type Texts = typeof tr;
export const TEXTS: { tr: Texts; en: Texts } = { tr, en };
