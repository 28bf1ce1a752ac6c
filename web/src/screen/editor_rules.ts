// The news editor's rules: new cards, the list operations, and the texts of upload and
// publication answers.
import { lookupText } from "../lib/texts";
import { asRecord } from "../lib/values";
import type { NewsCard } from "./news_rules";

export function newCard(nowMs: number): NewsCard {
  return {
    id: `card-${nowMs.toString(36)}`,
    kind: "wide",
    title: "",
    text: "",
    image: "",
    link: "",
    tag: "",
    date: new Date(nowMs).toISOString().slice(0, 10),
  };
}

export function cardsCountText(count: number): string {
  return count === 1
    ? lookupText("editor.cards_one", "{count} карточка", { count })
    : lookupText("editor.cards_many", "{count} карточек", { count });
}

// After deleting `index`: the card that took its place, or the new last one.
export function afterDelete(cards: NewsCard[], index: number): { cards: NewsCard[]; selected: number } {
  const rest = cards.filter((_, i) => i !== index);
  return { cards: rest, selected: Math.min(index, rest.length - 1) };
}

// Swaps `index` with its neighbour (`by` -1 up, +1 down); null at either end.
export function moveCard(cards: NewsCard[], index: number, by: -1 | 1): NewsCard[] | null {
  const to = index + by;
  if (index < 0 || index >= cards.length || to < 0 || to >= cards.length) return null;
  const out = cards.slice();
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

const UPLOAD_STATUS: Record<string, string> = {
  not_editor: "Нет прав на загрузку картинок",
  rate_limited: "Слишком много загрузок за час, подождите",
  banned: "Загрузки временно закрыты",
  not_an_image: "Это не картинка",
  too_big: "Картинка тяжелее 6 МиБ",
  no_file: "Файл не читается",
  network: "Сервер загрузки недоступен",
};

export function uploadStatusText(status: unknown): string {
  const s = typeof status === "string" ? status : String(status ?? "");
  if (Object.hasOwn(UPLOAD_STATUS, s)) return lookupText(`editor.upload.${s}`, UPLOAD_STATUS[s]);
  return lookupText("editor.upload.failed", "Не загрузилось ({status})", { status: s });
}

export type PublishOutcome = { kind: "pending" } | { kind: "published" } | { kind: "refused"; message: string };

export function publishOutcome(report: unknown): PublishOutcome {
  const r = asRecord(report) ?? {};
  const status = typeof r.status === "string" ? r.status : String(r.status ?? "");
  if (r.ok === true) return status === "pending" ? { kind: "pending" } : { kind: "published" };
  const detail = (typeof r.detail === "string" ? r.detail : String(r.detail ?? "")).slice(0, 160);
  return { kind: "refused", message: lookupText("editor.not_published", "Не опубликовано ({status}). {detail}", { status, detail }) };
}
