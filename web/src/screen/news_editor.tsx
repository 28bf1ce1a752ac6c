// The news editor: the card document, one card's form, a deck preview, picture uploads and
// publication. Always mounted; while closed it draws nothing and keeps its state.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { NewsDeck } from "../kit/news";
import { useTexts } from "../providers/texts";
import { DialogBackdrop, GLASS_PANEL } from "./dialog_frame";
import { DialogPortal } from "./dialog_portal";
import { afterDelete, cardsCountText, moveCard, newCard, publishOutcome, uploadStatusText } from "./editor_rules";
import { useLaunchLink } from "./launch_link";
import { LAYERS } from "./layers";
import { emptyNews, type NewsCard, type NewsDocument, newsPages, readNews } from "./news_rules";

const EMERALD = "#34d399";
const PICTURE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp"];

const inputClass = "w-full border border-white/10 bg-black/30 text-white outline-none focus:border-emerald-400";
const inputStyle = { padding: "8px 10px", borderRadius: 10, fontSize: 13 };

export function NewsEditor({ open, onClose, onPublished }: { open: boolean; onClose: () => void; onPublished: () => void }) {
  const { t, endpoint, mirrors } = useTexts();
  const { username } = useLaunchLink();
  const [news, setNews] = useState<NewsDocument>(emptyNews);
  const [selected, setSelected] = useState(0);
  const [dirty, setDirty] = useState(false);
  const [message, setMessage] = useState("");
  const [publishing, setPublishing] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [published, setPublished] = useState(false);
  const [pending, setPending] = useState(false);
  const [brokenImage, setBrokenImage] = useState("");
  // Set from closing until the next opening's document has answered.
  const [fetching, setFetching] = useState(true);
  // Counts edits, so a publication clears the unsaved mark only when nothing changed since it
  // was sent.
  const edits = useRef(0);
  const held = useRef(news);
  held.current = news;
  const opening = useRef(0);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  useEffect(() => {
    if (!open) {
      setFetching(true);
      return;
    }
    const seq = ++opening.current;
    setMessage("");
    setPublished(false);
    const take = (answer: unknown) => {
      if (!alive.current || seq !== opening.current) return;
      setNews(readNews(answer));
      setSelected(0);
      setDirty(false);
      setFetching(false);
    };
    invoke("fetch_news_v6", { mirrors: mirrors("news") }).then(take, () => take(null));
  }, [open]);

  if (!open) return null;

  const cards = news.cards;
  const card: NewsCard | undefined = cards[selected];
  const changed = (next: NewsCard[], select = selected) => {
    edits.current++;
    setNews((d) => ({ ...d, cards: next }));
    setSelected(select);
    setDirty(true);
  };
  const setField = (field: keyof NewsCard, value: string) => {
    if (!card) return;
    changed(cards.map((c, i) => (i === selected ? { ...c, [field]: value } : c)));
  };
  const onAdd = () => changed([...cards, newCard(Date.now())], cards.length);
  const onDelete = () => {
    const after = afterDelete(cards, selected);
    changed(after.cards, Math.max(0, after.selected));
  };
  const onMove = (by: -1 | 1) => {
    const moved = moveCard(cards, selected, by);
    if (moved) changed(moved, selected + by);
  };

  const onUpload = () => {
    const target = card?.id;
    invoke("plugin:dialog|open", {
      options: { multiple: false, directory: false, filters: [{ name: t("editor.images", "Картинки"), extensions: PICTURE_EXTENSIONS }] },
    }).then(
      (path) => {
        if (typeof path !== "string" || path === "") return;
        setUploading(true);
        setMessage("");
        invoke("upload_news_image", { endpoint: endpoint("pics_upload", ""), nick: username, path }).then(
          (report) => {
            const r = (report ?? {}) as { ok?: unknown; status?: unknown; url?: unknown };
            if (r.ok === true) {
              const url = typeof r.url === "string" ? r.url : "";
              // The card chosen when the upload began, wherever it is now.
              const d = held.current;
              if (target !== undefined && d.cards.some((c) => c.id === target)) {
                edits.current++;
                setNews({ ...d, cards: d.cards.map((c) => (c.id === target ? { ...c, image: url } : c)) });
                setDirty(true);
              }
              setMessage(t("editor.uploaded", "Картинка загружена"));
            } else {
              setMessage(uploadStatusText(r.status));
            }
            setUploading(false);
          },
          (e) => {
            setMessage(t("editor.upload_error", "Ошибка загрузки: {error}", { error: String(e).slice(0, 120) }));
            setUploading(false);
          },
        );
      },
      () => {},
    );
  };

  const onPublish = () => {
    setPublishing(true);
    setMessage("");
    setPublished(false);
    setPending(false);
    const sentAt = edits.current;
    invoke("publish_news_v6", { endpoint: endpoint("news_publish", ""), nick: username, news: { ...news, version: 6 } }).then(
      (report) => {
        const outcome = publishOutcome(report);
        if (outcome.kind === "pending") setPending(true);
        else if (outcome.kind === "published") {
          setPublished(true);
          if (edits.current === sentAt) setDirty(false);
          onPublished();
        } else setMessage(outcome.message);
        setPublishing(false);
      },
      (e) => {
        setMessage(t("editor.send_error", "Ошибка отправки: {error}", { error: String(e).slice(0, 160) }));
        setPublishing(false);
      },
    );
  };

  const status = message !== "" ? message : news.updated !== "" ? t("editor.last_published", "Последняя публикация: {date}", { date: news.updated }) : "";
  const kindButton = (kind: "wide" | "square", label: string) => {
    const on = (card?.kind === "square" ? "square" : "wide") === kind;
    return (
      <button
        type="button"
        data-kind={kind}
        data-selected={on ? "true" : undefined}
        class="cursor-pointer"
        style={{ padding: "6px 12px", borderRadius: 10, fontSize: 12, border: `1px solid ${on ? EMERALD : "rgba(255,255,255,.12)"}`, color: on ? EMERALD : "#9ca3af", background: on ? "rgba(52,211,153,.12)" : "transparent" }}
        onClick={() => setField("kind", kind)}
      >
        {label}
      </button>
    );
  };
  const field = (name: keyof NewsCard, placeholder: string, limit?: number) => (
    <input
      data-field={name}
      class={inputClass}
      style={inputStyle}
      value={card?.[name] ?? ""}
      placeholder={placeholder}
      maxLength={limit}
      onInput={(e) => setField(name, (e.currentTarget as HTMLInputElement).value)}
    />
  );
  const smallButton = { padding: "6px 10px", borderRadius: 10, fontSize: 12, border: "1px solid rgba(255,255,255,.12)", color: "#d1d5db" };

  return (
    <DialogPortal layer={LAYERS.NewsEditor} name="NewsEditor">
      <DialogBackdrop shade={0.8} blur={12}>
        <div
          data-news-editor={fetching ? "loading" : "loaded"}
          class="flex w-full flex-col"
          style={{ ...GLASS_PANEL, maxWidth: "64rem", height: "85vh", color: "#e5e7eb", overflow: "hidden" }}
        >
          <div class="flex items-center" style={{ gap: 10, padding: "14px 20px", borderBottom: "1px solid rgba(255,255,255,.06)" }}>
            <span>📰</span>
            <span style={{ fontSize: 15, fontWeight: 700, color: "#fff" }}>{t("editor.title", "Редактор новостей")}</span>
            <span data-editor-count style={{ fontSize: 12, color: "#9ca3af" }}>
              {cardsCountText(cards.length)}
              {dirty && ` · ${t("editor.unsaved", "есть несохранённые правки")}`}
            </span>
            <button type="button" data-editor-x aria-label={t("common.close", "Закрыть")} class="ml-auto cursor-pointer text-gray-400 hover:text-white" style={{ width: 32, height: 32, fontSize: 20 }} onClick={onClose}>
              ×
            </button>
          </div>
          <div class="flex min-h-0 flex-1">
            <div class="flex shrink-0 flex-col" style={{ width: 224, borderRight: "1px solid rgba(255,255,255,.06)" }}>
              <div class="custom-scrollbar min-h-0 flex-1 overflow-y-auto" style={{ padding: 10 }}>
                {cards.map((c, i) => (
                  <button
                    type="button"
                    key={`${i}-${c.id}`}
                    data-entry={i}
                    data-selected={i === selected ? "true" : undefined}
                    class={`block w-full cursor-pointer text-left ${i === selected ? "text-white" : "text-gray-400 hover:text-gray-200"}`}
                    style={{
                      padding: "8px 10px",
                      marginBottom: 4,
                      borderRadius: 10,
                      border: `1px solid ${i === selected ? "rgba(52,211,153,.55)" : "transparent"}`,
                      background: i === selected ? "rgba(52,211,153,.12)" : "transparent",
                    }}
                    onClick={() => setSelected(i)}
                  >
                    <span class="block truncate" style={{ fontSize: 13 }}>
                      {c.title || t("editor.untitled", "Без заголовка")}
                    </span>
                    <span class="block" style={{ fontSize: 11, color: "#9ca3af" }}>
                      {c.kind === "square" ? t("editor.kind.square_short", "квадратная") : t("editor.kind.wide_short", "широкая")}
                    </span>
                  </button>
                ))}
              </div>
              <button type="button" data-editor-add class="cursor-pointer" style={{ margin: 10, padding: "8px 10px", borderRadius: 10, color: EMERALD, background: "rgba(52,211,153,.12)", fontSize: 13 }} onClick={onAdd}>
                {"+ "}
                {t("editor.add", "Добавить карточку")}
              </button>
            </div>
            <div class="flex min-w-0 flex-1 flex-col">
              <div data-editor-preview class="shrink-0" style={{ height: 248, padding: 14 }}>
                {cards.length ? (
                  <NewsDeck pages={newsPages(cards)} interval={3_600_000} />
                ) : (
                  <div class="flex h-full items-center justify-center" style={{ fontSize: 13, color: "#9ca3af" }}>
                    {t("editor.preview_empty", "Добавьте карточку, и здесь появится предпросмотр")}
                  </div>
                )}
              </div>
              <div data-editor-form class="custom-scrollbar min-h-0 flex-1 overflow-y-auto" style={{ padding: "4px 14px 14px" }}>
                {card ? (
                  <div class="flex flex-col" style={{ gap: 8 }}>
                    <div class="flex items-center" style={{ gap: 6 }}>
                      {kindButton("wide", t("editor.kind.wide", "Широкая"))}
                      {kindButton("square", t("editor.kind.square", "Квадратная"))}
                      <span class="flex-1" />
                      <button type="button" data-move-up class="cursor-pointer" style={smallButton} onClick={() => onMove(-1)}>
                        ↑
                      </button>
                      <button type="button" data-move-down class="cursor-pointer" style={smallButton} onClick={() => onMove(1)}>
                        ↓
                      </button>
                      <button type="button" data-delete class="cursor-pointer" style={{ ...smallButton, color: "#f87171", border: "1px solid rgba(239,68,68,.5)" }} onClick={onDelete}>
                        {t("editor.delete", "Удалить")}
                      </button>
                    </div>
                    {field("title", t("editor.field.title", "Заголовок"), 80)}
                    <textarea
                      data-field="text"
                      class={inputClass}
                      style={{ ...inputStyle, minHeight: 84, resize: "none" }}
                      value={card.text}
                      placeholder={t("editor.field.text", "Текст карточки")}
                      maxLength={400}
                      onInput={(e) => setField("text", (e.currentTarget as HTMLTextAreaElement).value)}
                    />
                    <div class="flex" style={{ gap: 8 }}>
                      {field("tag", t("editor.field.tag", "Метка (например, Обновление)"), 24)}
                      {field("date", t("editor.field.date", "Дата (2026-08-02)"), 10)}
                    </div>
                    <div class="flex" style={{ gap: 8 }}>
                      {field("image", t("editor.field.image", "Ссылка на картинку (https://...)"))}
                      <button
                        type="button"
                        data-upload
                        disabled={uploading}
                        title={t("editor.upload_hint", "Загрузить картинку с компьютера")}
                        class="shrink-0 cursor-pointer"
                        style={{ ...smallButton, color: EMERALD, opacity: uploading ? 0.5 : 1 }}
                        onClick={onUpload}
                      >
                        {uploading ? t("editor.uploading", "Гружу...") : t("editor.upload", "Своя")}
                      </button>
                    </div>
                    {card.image && brokenImage !== card.image && (
                      <img data-form-image src={card.image} alt="" class="w-full" style={{ height: 112, objectFit: "cover", borderRadius: 12 }} onError={() => setBrokenImage(card.image)} />
                    )}
                    {field("link", t("editor.field.link", "Куда ведёт нажатие (https://...)"))}
                  </div>
                ) : (
                  <div data-no-cards class="flex h-full items-center justify-center" style={{ fontSize: 13, color: "#9ca3af" }}>
                    {t("editor.no_cards", "Карточек нет")}
                  </div>
                )}
              </div>
            </div>
          </div>
          {published && (
            <div data-notice="published" style={{ margin: "0 20px 10px", padding: "8px 12px", borderRadius: 10, fontSize: 12, color: "#4ade80", background: "rgba(34,197,94,.12)", border: "1px solid rgba(34,197,94,.45)" }}>
              {t("editor.published", "Новость опубликована. В лаунчере она появится в течение 5 минут.")}
            </div>
          )}
          {pending && !published && (
            <div data-notice="pending" style={{ margin: "0 20px 10px", padding: "8px 12px", borderRadius: 10, fontSize: 12, color: "#fbbf24", background: "rgba(245,158,11,.12)", border: "1px solid rgba(245,158,11,.45)" }}>
              {t("editor.pending", "Отправлено на подтверждение. Новость появится, когда администратор её одобрит. Черновик сохранён здесь, пока заявку не рассмотрят.")}
            </div>
          )}
          <div class="flex items-center" style={{ gap: 10, padding: "12px 20px", borderTop: "1px solid rgba(255,255,255,.06)" }}>
            <span data-editor-status class="min-w-0 flex-1 truncate" style={{ fontSize: 12, color: "#9ca3af" }}>
              {status}
            </span>
            <button type="button" data-editor-close class="cursor-pointer" style={{ ...smallButton, padding: "8px 14px" }} onClick={onClose}>
              {t("common.close", "Закрыть")}
            </button>
            <button
              type="button"
              data-publish
              disabled={publishing || cards.length === 0}
              class="cursor-pointer"
              style={{
                padding: "8px 14px",
                borderRadius: 10,
                fontSize: 13,
                fontWeight: 600,
                color: "#fff",
                background: "rgba(34,197,94,.22)",
                border: "1px solid rgba(34,197,94,.6)",
                opacity: publishing || cards.length === 0 ? 0.5 : 1,
              }}
              onClick={onPublish}
            >
              {publishing ? t("editor.publishing", "Публикую...") : t("editor.publish", "Опубликовать")}
            </button>
          </div>
        </div>
      </DialogBackdrop>
    </DialogPortal>
  );
}
