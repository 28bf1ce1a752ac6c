// The launcher's versions and their changes, fetched by the page itself from the live
// changelog mirrors, the raw-content mirror and the download host, in that order.
import { useEffect, useState } from "preact/hooks";
import { addresses } from "../bridge";
import { BrandIcon, Icon } from "../kit/icon";
import { changelogSources, readChangelog, withTimeStamp, type ChangelogDoc, type ChangelogEntry } from "../lib/changelog";
import { safeOpen } from "../lib/safe_open";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { DialogPortal } from "../screen/dialog_portal";
import { useEscape } from "../screen/escape_key";
import { LAYERS } from "../screen/layers";

// A source that accepts and never answers is given up after this long, like the launcher's
// own mirror fetches, so the next source is still tried.
export const SOURCE_TIMEOUT_MS = 12_000;

async function fetchSource(address: string): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), SOURCE_TIMEOUT_MS);
  try {
    const response = await fetch(withTimeStamp(address, Date.now()), { signal: abort.signal });
    if (!response.ok) return null;
    return JSON.parse(await response.text());
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The first source's document that is JSON and not null; none when every source fails.
export async function loadChangelog(sources: readonly string[]): Promise<ChangelogDoc | undefined> {
  for (const address of sources) {
    const body = await fetchSource(address);
    if (body !== null) return readChangelog(body);
  }
  return undefined;
}

function Entry({ entry, installed, telegram, last }: { entry: ChangelogEntry; installed: boolean; telegram: string; last: boolean }) {
  const { t } = useTexts();
  return (
    <div
      data-version-card={entry.version}
      data-installed={installed ? "true" : undefined}
      style={{
        padding: 14,
        marginBottom: last ? 4 : 16,
        borderRadius: "var(--radius-xl)",
        background: installed ? "rgba(14,165,233,.07)" : "rgba(255,255,255,.02)",
        border: installed ? "1px solid rgba(14,165,233,.25)" : "1px solid rgba(255,255,255,.06)",
      }}
    >
      <div class="flex items-center gap-2">
        <span style={{ fontWeight: 700, fontSize: 13, color: installed ? "#38bdf8" : "#e5e7eb" }}>{`v${entry.version}`}</span>
        {installed ? (
          <span data-badge="installed" class="rounded-full uppercase" style={{ fontSize: 9, padding: "1px 6px", color: "#38bdf8", border: "1px solid rgba(56,189,248,.4)" }}>
            {t("changelog.installed", "установлена")}
          </span>
        ) : (
          entry.highlight && (
            <span data-badge="major" class="rounded-full" style={{ fontSize: 9, padding: "1px 6px", color: "#9ca3af", background: "rgba(255,255,255,.06)" }}>
              {t("changelog.major", "крупное")}
            </span>
          )
        )}
        <span class="ml-auto" style={{ fontSize: 10, color: "#6b7280", fontVariantNumeric: "tabular-nums" }}>
          {entry.date}
        </span>
      </div>
      {entry.title && <div style={{ marginTop: 4, fontSize: 11, color: "#d1d5db" }}>{entry.title}</div>}
      {entry.changes.length > 0 && (
        <ul class="flex flex-col" style={{ marginTop: 8, gap: 6 }}>
          {entry.changes.map((line, i) => (
            <li key={i} class="flex gap-2" style={{ fontSize: 11, lineHeight: 1.625, color: "#9ca3af" }}>
              <span style={{ color: "rgba(56,189,248,.7)" }}>•</span>
              <span>{line}</span>
            </li>
          ))}
        </ul>
      )}
      {entry.author && (
        <div data-author class="flex items-center gap-2" style={{ marginTop: 10, paddingTop: 8, borderTop: "1px solid rgba(255,255,255,.06)", fontSize: 11, color: "#9ca3af" }}>
          <span>{t("changelog.author", "Автор: {author}", { author: entry.author })}</span>
          {telegram && (
            <button
              type="button"
              data-author-telegram
              title={t("changelog.author_telegram", "Telegram автора")}
              aria-label={t("changelog.author_telegram", "Telegram автора")}
              class="cursor-pointer opacity-70 hover:opacity-100"
              onClick={() => safeOpen(telegram)}
            >
              <BrandIcon name="telegram" size={12} color="38bdf8" />
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function ChangelogPanel({ open, onClose, currentVersion }: { open: boolean; onClose: () => void; currentVersion: string }) {
  const doc = useLive();
  const { t, mirrors } = useTexts();
  // Loading from the moment the panel opens: an effect runs after the first frame, and the
  // panel must not show "no entries" before it has asked.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [list, setList] = useState<ChangelogDoc>({ versions: [], telegram: "" });

  // Each opening, and each replacement of the live document while open, fetches anew;
  // what arrives after closing (or after a newer fetch began) is dropped.
  useEffect(() => {
    if (!open) {
      setLoading(true);
      return;
    }
    let current = true;
    setLoading(true);
    setError("");
    const a = addresses();
    loadChangelog(changelogSources(mirrors("changelog"), a.rawHost, a.githubRepository, a.downloadHost)).then((got) => {
      if (!current) return;
      if (got) setList(got);
      else setError(t("changelog.error", "Не удалось загрузить список изменений. Проверьте подключение."));
      setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [open, doc]);

  useEscape(onClose, open);

  if (!open) return null;
  const title = t("changelog.title", "Список изменений");
  let body;
  if (loading)
    body = (
      <div data-changelog-state="loading" class="flex flex-col items-center justify-center gap-3 py-10" style={{ color: "#9ca3af", fontSize: 13 }}>
        <span class="animate-spin">
          <Icon name="loader-circle" size={22} />
        </span>
        {t("common.loading", "Загрузка…")}
      </div>
    );
  else if (error)
    body = (
      <div data-changelog-state="error" class="py-10 text-center" style={{ color: "#fca5a5", fontSize: 13 }}>
        {error}
      </div>
    );
  else if (list.versions.length === 0)
    body = (
      <div data-changelog-state="empty" class="py-10 text-center" style={{ color: "#9ca3af", fontSize: 13 }}>
        {t("changelog.empty", "Записей пока нет.")}
      </div>
    );
  else
    body = (
      <div data-changelog-state="list">
        {list.versions.map((entry, i) => (
          <Entry key={i} entry={entry} installed={entry.version === currentVersion} telegram={list.telegram} last={i === list.versions.length - 1} />
        ))}
      </div>
    );

  return (
    <DialogPortal layer={LAYERS.ChangelogPanel} name="changelog">
      <div
        data-changelog-backdrop
        class="fixed inset-0 flex items-center justify-center"
        style={{ padding: 16, background: "rgba(0,0,0,.70)", backdropFilter: "blur(8px)", WebkitBackdropFilter: "blur(8px)" }}
        onClick={(e) => e.target === e.currentTarget && onClose()}
      >
        <div
          role="dialog"
          aria-label={title}
          class="flex flex-col overflow-hidden"
          style={{
            width: "34rem",
            maxWidth: "100%",
            maxHeight: "80%",
            borderRadius: "var(--radius-2xl)",
            background: "#1B1B1F",
            border: "1px solid rgba(14,165,233,.25)",
            boxShadow: "0 0 50px rgba(14,165,233,0.18)",
          }}
        >
          <div class="flex items-center justify-between" style={{ padding: "14px 18px", borderBottom: "1px solid rgba(255,255,255,.06)" }}>
            <div class="flex flex-col">
              <span style={{ fontWeight: 700, fontSize: 15, color: "#ffffff" }}>{title}</span>
              <span style={{ fontSize: 10, color: "#6b7280" }}>Tarvelin Launcher</span>
            </div>
            <button
              type="button"
              data-changelog-close
              aria-label={t("common.close", "Закрыть")}
              title={t("common.close", "Закрыть")}
              class="flex cursor-pointer items-center justify-center rounded-full text-(--text-muted) hover:text-(--text-strong)"
              style={{ width: 28, height: 28 }}
              onClick={onClose}
            >
              <Icon name="x" size={16} />
            </button>
          </div>
          <div class="min-h-0 flex-1 overflow-y-auto" style={{ padding: 18 }}>
            {body}
          </div>
        </div>
      </div>
    </DialogPortal>
  );
}
