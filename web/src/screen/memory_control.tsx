// The settings panel's memory control (value, system line, slider, marks, critical box) and
// the dialog that asks before saving memory below the critical limit.
import type { MemoryRules } from "../lib/readers";
import { useTexts } from "../providers/texts";
import { DialogBackdrop, warningPanel } from "./dialog_frame";
import { DialogPortal } from "./dialog_portal";
import { LAYERS } from "./layers";
import { markLabel, markPlacement, memoryAmount, memoryScale, sliderIndex, trackPercent } from "./settings_rules";

const SKY = "#38bdf8";
const RED = "#ef4444";

export function MemoryControl({
  memory,
  rules,
  revealed,
  systemTotalMb,
  onSlide,
  onMark,
}: {
  memory: number;
  rules: MemoryRules;
  revealed: boolean;
  systemTotalMb: number;
  onSlide: (mb: number) => void;
  onMark: (mb: number) => void;
}) {
  const { t } = useTexts();
  const { steps, marks } = memoryScale(rules, revealed);
  const critical = memory < rules.criticalBelow;
  const color = critical ? RED : SKY;
  const index = sliderIndex(steps, memory, rules.criticalBelow);
  const fill = trackPercent(index, steps.length);
  const limit = (rules.criticalBelow / 1024).toFixed(0);
  const recommended = rules.recommendedGb;
  const systemLine =
    systemTotalMb > 0
      ? t("settings.memory_system", "В системе {total} GB · рекомендуется {recommended} GB", { total: (systemTotalMb / 1024).toFixed(0), recommended })
      : t("settings.memory_recommended", "Рекомендуется {recommended} GB", { recommended });
  return (
    <div data-memory={revealed ? "revealed" : "regular"}>
      <div class="flex items-baseline justify-between" style={{ marginBottom: 10 }}>
        <span
          data-memory-value
          data-critical={critical ? "true" : undefined}
          class={critical ? "animate-pulse" : undefined}
          style={{ fontSize: 20, fontWeight: 700, color: critical ? RED : "#fff" }}
        >
          {memoryAmount(memory)}
        </span>
        <span data-memory-system style={{ fontSize: 12, color: "var(--text-muted, #9ca3af)" }}>
          {systemLine}
        </span>
      </div>
      <input
        data-memory-slider
        type="range"
        min={0}
        max={Math.max(0, steps.length - 1)}
        step={1}
        value={index}
        onInput={(e) => {
          const at = Number((e.currentTarget as HTMLInputElement).value);
          onSlide(steps[at] ?? steps[index]);
        }}
        class="w-full cursor-pointer"
        style={{
          accentColor: color,
          background: `linear-gradient(to right, ${color} ${fill}%, rgba(255,255,255,.12) ${fill}%)`,
          height: 6,
          borderRadius: 9999,
          appearance: "none",
          WebkitAppearance: "none",
        }}
      />
      <div class="relative" style={{ height: 22, marginTop: 6 }}>
        {marks.map((m) => {
          const { percent, align } = markPlacement(steps, m);
          const current = m === memory;
          const shift = align === "left" ? "0" : align === "right" ? "-100%" : "-50%";
          return (
            <button
              type="button"
              key={m}
              data-mark={m}
              data-align={align}
              data-current={current ? "true" : undefined}
              class="absolute cursor-pointer"
              onClick={() => onMark(m)}
              style={{
                left: `${percent}%`,
                transform: `translateX(${shift}) scale(${current ? 1.1 : 1})`,
                transformOrigin: align === "left" ? "left" : align === "right" ? "right" : "center",
                fontSize: 11,
                fontWeight: current ? 700 : 400,
                color: m < rules.criticalBelow ? RED : current ? "#fff" : "#9ca3af",
                whiteSpace: "nowrap",
              }}
            >
              {markLabel(m)}
            </button>
          );
        })}
      </div>
      {critical && (
        <div
          data-critical-box
          class="animate-pulse"
          style={{
            marginTop: 10,
            padding: "10px 12px",
            borderRadius: 12,
            border: "1px solid rgba(239,68,68,.55)",
            background: "rgba(239,68,68,.12)",
            color: "#fecaca",
            fontSize: 12,
            lineHeight: 1.45,
          }}
        >
          <div style={{ fontWeight: 700, color: RED, marginBottom: 4 }}>
            {"⚠️ "}
            {t("memory.critical_title", "КРИТИЧЕСКИЙ РЕЖИМ ПАМЯТИ ({amount}): МЕНЕЕ {limit} ГБ", { amount: memoryAmount(memory, true), limit })}
          </div>
          <div>
            {t("memory.critical_reports_before", "Сообщения о проблемах и багах")} <strong>{t("memory.not_accepted", "НЕ ПРИНИМАЮТСЯ")}</strong>{" "}
            {t("memory.critical_reports_after", "при выделении менее {limit} ГБ ОЗУ!", { limit })}
          </div>
          <div style={{ marginTop: 4 }}>
            {t("memory.critical_risk", "Высокая вероятность вылетов, критических зависаний и ошибок памяти Java. Для стабильной работы сборки настойчиво рекомендуется выделять от 5-6 ГБ.")}
          </div>
        </div>
      )}
    </div>
  );
}

// "3.5 ГБ (3584 МБ)", or "900 МБ" below 1024.
export function riskAmount(mb: number): string {
  return mb >= 1024 ? `${memoryAmount(mb, true)} (${mb} МБ)` : `${mb} МБ`;
}

export function MemoryRiskDialog({ memory, onChange, onAccept }: { memory: number; onChange: () => void; onAccept: () => void }) {
  const { t } = useTexts();
  return (
    <DialogPortal layer={LAYERS.MemoryRiskDialog} name="MemoryRiskDialog">
      <DialogBackdrop shade={0.8} onPress={onChange}>
        <div style={warningPanel("28rem", "rgba(239,68,68,.6)")}>
          <div style={{ fontSize: 16, fontWeight: 700, color: "#fff", marginBottom: 10 }}>
            {"⚠️ "}
            {t("memory.risk_title", "Режим «НА СВОЙ СТРАХ И РИСК»")}
          </div>
          <div style={{ marginBottom: 10 }}>
            {t("memory.risk_chosen_before", "Вы выбрали")} <span data-risk-amount style={{ color: RED, fontWeight: 700 }}>{riskAmount(memory)}</span>{" "}
            {t("memory.risk_chosen_after", "оперативной памяти.")}
          </div>
          <div style={{ padding: "10px 12px", borderRadius: 12, background: "rgba(239,68,68,.12)", border: "1px solid rgba(239,68,68,.45)", color: "#fecaca" }}>
            {t("memory.risk_reports_before", "Сообщения об ошибках и багах при таком объёме RAM")} <strong>{t("memory.not_accepted", "НЕ ПРИНИМАЮТСЯ")}</strong>.{" "}
            {t("memory.risk_continue", "Вы продолжаете")} <strong>{t("memory.risk_own", "НА СВОЙ СТРАХ И РИСК")}</strong>.{" "}
            {t("memory.risk_consequences", "Игра может аварийно вылетать или не грузить чанки.")}
          </div>
          <div class="flex justify-end" style={{ gap: 10, marginTop: 16 }}>
            <button type="button" data-risk-change class="cursor-pointer" style={buttonStyle("rgba(255,255,255,.08)", "#e5e7eb")} onClick={onChange}>
              {t("memory.change", "Изменить память")}
            </button>
            <button type="button" data-risk-accept class="cursor-pointer" style={buttonStyle("rgba(239,68,68,.85)", "#fff")} onClick={onAccept}>
              {t("memory.accept_risk", "Да, я понимаю риски")}
            </button>
          </div>
        </div>
      </DialogBackdrop>
    </DialogPortal>
  );
}

export function buttonStyle(background: string, color: string, border = "1px solid rgba(255,255,255,.14)") {
  return { padding: "8px 14px", borderRadius: 10, background, color, border, fontSize: 13, fontWeight: 600 };
}
