// News cards into the deck: the held document, one deck card per news card, and the pages.
import type { NewsCardData, NewsPage } from "../kit/news";
import { asRecord, imageSource } from "../lib/values";

export interface NewsCard {
  id: string;
  kind: string;
  title: string;
  text: string;
  image: string;
  link: string;
  date: string;
  tag: string;
}

export interface NewsDocument {
  version: number;
  updated: string;
  updated_by: string;
  cards: NewsCard[];
}

export const emptyNews = (): NewsDocument => ({ version: 6, updated: "", updated_by: "", cards: [] });

const text = (v: unknown): string => (typeof v === "string" ? v : "");

function readCard(value: unknown): NewsCard {
  const c = asRecord(value) ?? {};
  return { id: text(c.id), kind: text(c.kind), title: text(c.title), text: text(c.text), image: text(c.image), link: text(c.link), date: text(c.date), tag: text(c.tag) };
}

// An answer with a `cards` list, else the empty document; each card a copy of its own.
export function readNews(answer: unknown): NewsDocument {
  const r = asRecord(answer);
  if (!r || !Array.isArray(r.cards)) return emptyNews();
  return { version: 6, updated: text(r.updated), updated_by: text(r.updated_by), cards: r.cards.map(readCard) };
}

export interface DeckCard extends NewsCardData {
  link: string;
}

// The card as the deck draws it; a picture only from an address the page may load.
export function deckCard(card: NewsCard): DeckCard {
  return {
    title: card.title,
    description: card.text,
    image: imageSource(card.image),
    date: card.date,
    tag: card.tag,
    link: card.link,
    shape: card.kind === "square" ? "square" : "wide",
  };
}

// Squares pair up in card order; any other card stands alone and first ends a waiting square.
export function buildNewsPages<T extends { shape?: string }>(cards: T[]): Array<T | T[]> {
  const pages: Array<T | T[]> = [];
  let waiting: T[] = [];
  for (const card of cards) {
    if (card.shape === "square") {
      waiting.push(card);
      if (waiting.length === 2) {
        pages.push(waiting);
        waiting = [];
      }
      continue;
    }
    if (waiting.length) pages.push(waiting);
    waiting = [];
    pages.push(card);
  }
  if (waiting.length) pages.push(waiting);
  return pages;
}

export const newsPages = (cards: NewsCard[]): NewsPage[] => buildNewsPages(cards.map(deckCard));
