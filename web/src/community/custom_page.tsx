// A page of the live document: its title, then headings, links and paragraphs in order.
import type { LivePage } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";

export function CustomPage({ page }: { page: LivePage }) {
  return (
    <article
      data-page={page.id}
      class="flex h-full flex-col overflow-y-auto"
      style={{
        gap: 12,
        padding: "24px 28px",
        borderRadius: "var(--radius-3xl)",
        background: "var(--glass-regular)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        border: "1px solid var(--glass-hairline)",
      }}
    >
      <h2 style={{ fontSize: 20, fontWeight: 700, color: "#ffffff" }}>{page.title}</h2>
      {page.blocks.map((block, i) => {
        if (block.type === "heading")
          return (
            <h3 key={i} data-block="heading" style={{ marginTop: 8, fontSize: 15, fontWeight: 600, color: "#ffffff" }}>
              {block.text}
            </h3>
          );
        if (block.type === "link")
          return (
            <button
              key={i}
              type="button"
              data-block="link"
              class="cursor-pointer self-start text-left text-sky-400 underline hover:text-sky-300"
              style={{ fontSize: 13 }}
              onClick={() => safeOpen(block.url)}
            >
              {block.text}
            </button>
          );
        return (
          <p key={i} data-block="text" style={{ fontSize: 13, lineHeight: 1.7, color: "var(--text-body)", whiteSpace: "pre-line" }}>
            {block.text}
          </p>
        );
      })}
    </article>
  );
}
