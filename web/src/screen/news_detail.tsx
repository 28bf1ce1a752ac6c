// One news card in full: picture, tag, date, title and text.
import { useState } from "preact/hooks";
import { useTexts } from "../providers/texts";
import { DialogBackdrop, GLASS_PANEL } from "./dialog_frame";
import { DialogPortal } from "./dialog_portal";
import { LAYERS } from "./layers";

export interface NewsDetail {
  title: string;
  description?: string;
  image?: string;
  date?: string;
  tag?: string;
}

export function NewsDetailDialog({ news, onClose }: { news: NewsDetail | null; onClose: () => void }) {
  const { t } = useTexts();
  // The address whose picture failed: another card's picture is tried afresh. (Resetting a flag
  // in an effect lost the failure when the effect ran late, after a slow frame, and left the
  // broken picture showing.)
  const [brokenImage, setBrokenImage] = useState<string | null>(null);
  if (!news) return null;
  const broken = brokenImage === news.image;
  return (
    <DialogPortal layer={LAYERS.NewsDetailDialog} name="NewsDetailDialog">
      <DialogBackdrop shade={0.8} blur={12} onPress={onClose}>
        <div
          data-news-detail
          class="flex w-full flex-col overflow-hidden"
          style={{ ...GLASS_PANEL, maxWidth: "40rem", maxHeight: "85vh" }}
        >
          {news.image && !broken && (
            <img data-detail-image src={news.image} alt="" class="w-full shrink-0" style={{ height: 192, objectFit: "cover" }} onError={() => setBrokenImage(news.image ?? null)} />
          )}
          <div class="flex items-center" style={{ gap: 12, padding: "20px 24px 0" }}>
            {news.tag && (
              <span
                class="rounded-full"
                style={{ padding: "3px 10px", fontSize: 11, fontWeight: 600, color: "var(--text-accent)", background: "var(--action-accent-soft)", border: "1px solid rgba(244,114,182,.40)" }}
              >
                {news.tag}
              </span>
            )}
            {news.date && <span style={{ fontSize: 12, color: "#9ca3af" }}>{news.date}</span>}
            <button
              type="button"
              data-close
              aria-label={t("common.close", "Закрыть")}
              class="ml-auto cursor-pointer text-gray-400 hover:text-white"
              style={{ width: 32, height: 32, fontSize: 20 }}
              onClick={onClose}
            >
              ×
            </button>
          </div>
          <div class="custom-scrollbar min-h-0 overflow-y-auto" style={{ padding: "12px 24px 24px" }}>
            <div data-detail-title style={{ fontSize: 19, fontWeight: 700, color: "#fff", lineHeight: 1.25, marginBottom: 12, whiteSpace: "pre-line" }}>
              {news.title}
            </div>
            <div data-detail-text style={{ fontSize: 14, color: "#d1d5db", lineHeight: 1.65, whiteSpace: "pre-line" }}>
              {news.description}
            </div>
          </div>
        </div>
      </DialogBackdrop>
    </DialogPortal>
  );
}
