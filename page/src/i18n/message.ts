import { Fragment, createElement, type ReactNode } from "react";

// A text of the page is one whole message; the values that change are named
// placeholders in it ("{count} kiralama sürüyor"), never pieces joined around
// them. "{name:lower}" puts the value in lower case.

/** The names of the placeholders in a message text. */
export type Placeholders<S extends string> = S extends `${string}{${infer P}}${infer Rest}`
  ? (P extends `${infer Name}:${string}` ? Name : P) | Placeholders<Rest>
  : never;

declare const placeholders: unique symbol;

/**
 * A message text together with its placeholder names. The names are part of
 * the type in both directions, so the other language's message must name
 * exactly the same ones.
 */
export type Message<P extends string> = string & { readonly [placeholders]?: (names: P) => P };

export function msg<const S extends string>(text: S): Message<Placeholders<S>> {
  return text as Message<Placeholders<S>>;
}

/** A message that reads differently for exactly one thing. */
export interface Plural<P extends string> {
  one: Message<P>;
  other: Message<P>;
}

type Values<P extends string> = { [K in P]: string | number };
/** The values a message (or any of several messages) needs. */
type ValuesOf<M> = M extends Message<infer P> ? Values<P> : never;

const PLACEHOLDER = /\{(\w+)(?::(lower))?\}/g;

/** The message with every placeholder replaced by its value. */
export function fill<M extends string>(message: M, values: ValuesOf<M>): string {
  return message.replace(PLACEHOLDER, (_all, name: string, lower?: string) => {
    const v = String((values as Record<string, string | number>)[name]);
    return lower ? v.toLowerCase() : v;
  });
}

export function fillPlural<M extends string>(forms: { one: M; other: M }, count: number, values: ValuesOf<M>): string {
  return fill(count === 1 ? forms.one : forms.other, values);
}

/** Like fill, for placeholders that stand for parts of the page (a link inside a sentence). */
export function fillNodes<P extends string>(message: Message<P>, parts: { [K in P]: ReactNode }): ReactNode[] {
  const out: ReactNode[] = [];
  let at = 0;
  for (const m of message.matchAll(PLACEHOLDER)) {
    if (m.index > at) out.push(message.slice(at, m.index));
    out.push(createElement(Fragment, { key: out.length }, (parts as Record<string, ReactNode>)[m[1]]));
    at = m.index + m[0].length;
  }
  if (at < message.length) out.push(message.slice(at));
  return out;
}

/** The placeholder names a text holds, for checking the languages against each other. */
export function placeholderNames(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();
}
