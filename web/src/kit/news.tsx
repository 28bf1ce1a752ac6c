// News cards and the paged deck that shows them.
import { useEffect, useState } from "preact/hooks";
import { lookupText } from "../lib/texts";
import { cssUrl } from "../lib/values";
import { BASE, colorTransition, usePointer } from "./pointer";

export interface NewsCardData {
  title: string;
  description?: string;
  image?: string;
  date?: string;
  tag?: string;
  shape?: "wide" | "square";
}

export type NewsPage = NewsCardData | NewsCardData[];

// Page i of a deck of `count`, wrapping both ways.
export function wrapIndex(i: number, count: number): number {
  return count > 0 ? ((i % count) + count) % count : 0;
}

export function NewsTile({
  title,
  description,
  image,
  date,
  tag,
  shape,
  onOpen,
}: NewsCardData & { shape: "wide" | "square"; onOpen?: () => void }) {
  const { hover, handlers } = usePointer();
  const wide = shape === "wide";
  const chipBlur = { backdropFilter: "var(--blur-bar)", WebkitBackdropFilter: "var(--blur-bar)" };
  return (
    <button
      type="button"
      {...handlers}
      onClick={onOpen}
      data-shape={shape}
      class="relative h-full w-full cursor-pointer overflow-hidden text-left"
      style={{
        borderRadius: "var(--radius-xl)",
        background: image ? "var(--ink-950)" : "var(--glass-tint-strong)",
        ...(image ? {} : { backdropFilter: "var(--glass-blur-thick)", WebkitBackdropFilter: "var(--glass-blur-thick)" }),
        border: `1px solid ${hover ? "rgba(255,255,255,.28)" : "var(--glass-hairline)"}`,
        boxShadow: hover ? "var(--shadow-lg)" : "var(--shadow-md)",
        transition: `border-color ${BASE}, box-shadow ${BASE}`,
      }}
    >
      {image && (
        <>
          <span
            class="absolute bg-cover bg-center"
            style={{
              inset: -1,
              backgroundImage: cssUrl(image),
              transform: hover ? "scale(1.06)" : "scale(1)",
              transition: "transform var(--dur-slide) var(--ease-out)",
            }}
          />
          <span class="absolute inset-0" style={{ background: "var(--scrim-news)" }} />
        </>
      )}
      {(tag || date) && (
        <span class="absolute flex items-start justify-between" style={{ top: 14, left: 14, right: 14 }}>
          {tag ? (
            <span
              class="rounded-full"
              style={{
                padding: "3px 10px",
                background: "var(--action-accent-soft)",
                border: "1px solid rgba(244,114,182,.40)",
                font: "var(--type-caption)",
                fontWeight: "var(--weight-semibold)",
                color: "var(--text-accent)",
                ...chipBlur,
              }}
            >
              {tag}
            </span>
          ) : (
            <span />
          )}
          {date && (
            <span
              style={{
                padding: "3px 9px",
                borderRadius: "var(--radius-xs)",
                background: "var(--veil-black-40)",
                font: "var(--type-caption)",
                fontSize: "var(--text-2xs)",
                color: "var(--gray-300)",
                ...chipBlur,
              }}
            >
              {date}
            </span>
          )}
        </span>
      )}
      <span
        class="absolute inset-x-0 bottom-0 flex flex-col"
        style={{ gap: "var(--space-3)", padding: wide ? "var(--space-8)" : "var(--space-6)" }}
      >
        <span
          style={{
            fontFamily: "var(--font-core)",
            fontWeight: "var(--weight-bold)",
            fontSize: wide ? "var(--text-2xl)" : "var(--text-lg)",
            lineHeight: "var(--leading-tight)",
            color: "var(--text-strong)",
            textShadow: "0 2px 8px rgba(0,0,0,.6)",
            whiteSpace: "pre-line",
          }}
        >
          {title}
        </span>
        {description && (
          <span
            class="overflow-hidden"
            style={{
              font: wide ? "var(--type-body)" : "var(--type-body-sm)",
              color: "var(--gray-300)",
              textShadow: "0 1px 6px rgba(0,0,0,.6)",
              display: "-webkit-box",
              WebkitBoxOrient: "vertical",
              WebkitLineClamp: wide ? 2 : 3,
              whiteSpace: "pre-line",
            }}
          >
            {description}
          </span>
        )}
      </span>
    </button>
  );
}

const arrowStyle = {
  width: 26,
  height: 26,
  background: "var(--surface-glass-control)",
  border: "1px solid var(--glass-hairline)",
  boxShadow: "var(--glass-specular-soft)",
  color: "var(--text-body)",
  font: "var(--type-caption)",
  transition: colorTransition,
};

export function NewsDeck({ pages, interval, onOpen }: { pages: NewsPage[]; interval: number; onOpen?: (card: NewsCardData) => void }) {
  const [index, setIndex] = useState(0);
  const [hovered, setHovered] = useState(false);
  const count = pages.length;
  const shown = wrapIndex(index, count);

  useEffect(() => {
    if (count < 2 || hovered) return;
    const timer = setInterval(() => setIndex((i) => wrapIndex(wrapIndex(i, count) + 1, count)), interval);
    return () => clearInterval(timer);
  }, [count, interval, hovered]);

  const go = (i: number) => setIndex(wrapIndex(i, count));

  return (
    <div
      class="flex h-full min-h-0 flex-col"
      style={{ gap: "var(--space-5)" }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div class="relative min-h-0 flex-1" style={{ borderRadius: "var(--radius-xl)" }}>
        {pages.map((page, i) => {
          const cards = Array.isArray(page) ? page : [page];
          const active = i === shown;
          return (
            <div
              key={i}
              data-page={i}
              data-shown={active ? "true" : "false"}
              class="absolute inset-0 grid"
              style={{
                gridTemplateColumns: `repeat(${Math.max(1, cards.length)}, minmax(0, 1fr))`,
                gap: "var(--space-6)",
                opacity: active ? 1 : 0,
                transform: active ? "scale(1)" : "scale(.985)",
                pointerEvents: active ? "auto" : "none",
                transition: "opacity var(--dur-slide) var(--ease-out), transform var(--dur-slide) var(--ease-out)",
              }}
            >
              {cards.map((card, j) => (
                <NewsTile
                  key={j}
                  {...card}
                  shape={card.shape ?? (cards.length > 1 ? "square" : "wide")}
                  onOpen={onOpen ? () => onOpen(card) : undefined}
                />
              ))}
            </div>
          );
        })}
      </div>
      {count > 1 && (
        <div class="flex items-center justify-center" style={{ gap: "var(--space-5)" }}>
          <button type="button" aria-label="Назад" class="cursor-pointer rounded-full" style={arrowStyle} onClick={() => go(shown - 1)}>
            ‹
          </button>
          <div class="flex items-center" style={{ gap: "var(--space-3)" }}>
            {pages.map((_, i) => (
              <button
                type="button"
                key={i}
                aria-label={lookupText("news.slide", "Слайд {n}", { n: i + 1 })}
                class="cursor-pointer rounded-full"
                onClick={() => go(i)}
                style={{
                  width: i === shown ? 26 : 6,
                  height: 6,
                  background: i === shown ? "var(--sky-300)" : "var(--veil-white-12)",
                  boxShadow: i === shown ? "0 0 8px rgba(125,211,252,.60)" : "none",
                  transition: `width ${BASE}, background ${BASE}`,
                }}
              />
            ))}
          </div>
          <button type="button" aria-label="Вперёд" class="cursor-pointer rounded-full" style={arrowStyle} onClick={() => go(shown + 1)}>
            ›
          </button>
        </div>
      )}
    </div>
  );
}
