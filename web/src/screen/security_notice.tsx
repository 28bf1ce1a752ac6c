// The server rules and privacy terms: accepted or declined at the first start, read at any
// time from the rules item.
import { useState } from "preact/hooks";
import { invoke } from "../bridge";
import { safeOpen } from "../lib/safe_open";
import { asRecord, type JsonRecord } from "../lib/values";
import { useLaunchCore } from "../providers/launch";
import { useTexts } from "../providers/texts";
import { LAYERS } from "./layers";
import { buttonStyle, ModalLayer } from "./modal_layer";

export type NoticeDialogMode = "consent" | "review";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export interface NoticeContent {
  title: string;
  rules: { title: string; subtitle: string; items: string[] };
  privacy: { title: string; paragraphs: string[] };
  support: { text: string; url: string };
  acceptLabel: string;
  declineLabel: string;
}

export function noticeContent(notice: unknown): NoticeContent {
  const n: JsonRecord = asRecord(notice) ?? {};
  const rules = asRecord(n.rules) ?? {};
  const privacy = asRecord(n.privacy) ?? {};
  const support = asRecord(n.support) ?? {};
  const ui = asRecord(n.ui) ?? {};
  return {
    title: text(n.title),
    rules: { title: text(rules.title), subtitle: text(rules.subtitle), items: texts(rules.items) },
    privacy: { title: text(privacy.title), paragraphs: texts(privacy.paragraphs) },
    support: { text: text(support.text), url: text(support.url) },
    acceptLabel: text(ui.accept_label).trim(),
    declineLabel: text(ui.decline_label).trim(),
  };
}

export const isCallout = (item: string) => item.trimStart().startsWith("⚠");

// Records the acceptance in the settings and in the marker file, in that order.
async function recordAcceptance(): Promise<void> {
  const config = asRecord(await invoke("get_config"));
  if (!config) throw new Error("get_config: no settings record");
  await invoke("save_config", { config: { ...config, security_notice_accepted: true } });
  await invoke("mark_notice_accepted");
}

export function SecurityNoticeDialog({ open, notice, mode, onClose }: { open: boolean; notice: unknown; mode: NoticeDialogMode; onClose: () => void }) {
  const { t } = useTexts();
  const { reloadConfig } = useLaunchCore();
  const [saving, setSaving] = useState(false);
  if (!open || notice === null || notice === undefined) return null;
  const c = noticeContent(notice);

  const accept = () => {
    if (saving) return;
    setSaving(true);
    recordAcceptance().then(
      () => {
        setSaving(false);
        // The launch state still holds the flag unset; without a reload the next nickname
        // save would write it back.
        reloadConfig();
        onClose();
      },
      (e) => {
        console.error("[SecurityNotice] Не удалось сохранить отметку:", e);
        setSaving(false);
      },
    );
  };
  const decline = () => void invoke("plugin:process|exit", { code: 0 }).catch(() => {});

  return (
    <ModalLayer layer={LAYERS.SecurityNoticeDialog} name="notice" dim={0.85} blur="3px">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={c.title}
        data-mode={mode}
        class="flex flex-col"
        style={{ width: "42rem", maxWidth: "94%", maxHeight: "90%", borderRadius: 18, background: "#16181D", border: "1px solid rgba(56,189,248,.5)", boxShadow: "0 0 44px rgba(56,189,248,.2)", color: "#e5e7eb" }}
      >
        <h2 data-title style={{ padding: "20px 24px 10px", fontSize: "1.25rem", fontWeight: 700, margin: 0 }}>
          {c.title}
        </h2>
        <div data-body class="min-h-0 flex-1 overflow-y-auto" style={{ padding: "0 24px", fontSize: "0.875rem", whiteSpace: "pre-line" }}>
          {c.rules.items.length > 0 && (
            <section data-rules style={{ marginBottom: 14 }}>
              <h3 style={{ color: "#38bdf8", fontWeight: 700, margin: "6px 0" }}>{c.rules.title}</h3>
              {c.rules.subtitle !== "" && <p style={{ color: "#9ca3af", marginBottom: 8 }}>{c.rules.subtitle}</p>}
              <ul class="flex flex-col" style={{ gap: 6 }}>
                {c.rules.items.map((item, i) =>
                  isCallout(item) ? (
                    <li key={i} data-callout style={{ padding: "8px 12px", borderRadius: 10, background: "rgba(245,158,11,.12)", border: "1px solid rgba(245,158,11,.4)", color: "#fde68a" }}>
                      {item}
                    </li>
                  ) : (
                    <li key={i} data-item>
                      {item}
                    </li>
                  ),
                )}
              </ul>
            </section>
          )}
          {c.privacy.paragraphs.length > 0 && (
            <section data-privacy style={{ marginBottom: 14 }}>
              <h3 style={{ fontWeight: 700, margin: "6px 0" }}>{c.privacy.title}</h3>
              {c.privacy.paragraphs.map((p, i) => (
                <p key={i} style={{ marginBottom: 6 }}>
                  {p}
                </p>
              ))}
            </section>
          )}
          {c.support.url !== "" && (
            <p data-support style={{ borderTop: "1px solid rgba(255,255,255,.1)", paddingTop: 10, marginBottom: 10 }}>
              {c.support.text}{" "}
              <button type="button" onClick={() => safeOpen(c.support.url)} class="cursor-pointer underline" style={{ color: "#7dd3fc" }}>
                {c.support.url}
              </button>
            </p>
          )}
        </div>
        <div class="flex justify-end" style={{ gap: 10, padding: "14px 24px 20px" }}>
          {mode === "review" ? (
            <button type="button" data-close onClick={onClose} style={buttonStyle("rgba(255,255,255,.1)")}>
              {t("common.close", "Закрыть")}
            </button>
          ) : (
            <>
              <button type="button" data-decline disabled={saving} onClick={decline} style={buttonStyle("#dc2626")}>
                {c.declineLabel !== "" ? c.declineLabel : t("notice.decline", "Не принимаю")}
              </button>
              <button type="button" data-accept disabled={saving} onClick={accept} style={buttonStyle("#16a34a")}>
                {saving ? t("notice.saving", "Сохранение…") : c.acceptLabel !== "" ? c.acceptLabel : t("notice.accept", "Принимаю")}
              </button>
            </>
          )}
        </div>
      </div>
    </ModalLayer>
  );
}
