// The maker's shop embedded in the main area, with a load time-out and a way to the browser.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { safeOpen } from "../lib/safe_open";
import { useTexts } from "../providers/texts";

export const SHOP_LOAD_MS = 12_000;

// The shop address with its fragment replaced by an anchor that begins with "#"; any other
// anchor leaves the address as it is.
export function shopFrameAddress(shop: string, anchor: string): string {
  if (!anchor.startsWith("#")) return shop;
  return shop.split("#")[0] + anchor;
}

function SmallButton({ label, onClick, tint, ...rest }: { label: string; onClick: () => void; tint?: boolean; [data: `data-${string}`]: string }) {
  return (
    <button
      type="button"
      {...rest}
      class="cursor-pointer rounded-(--radius-sm) px-3 py-1.5 text-(--text-strong) hover:brightness-125"
      style={{
        fontSize: 12,
        fontWeight: 600,
        background: tint ? "rgba(34,197,94,.22)" : "var(--veil-black-30)",
        border: tint ? "1px solid rgba(74,222,128,.45)" : "1px solid var(--border-subtle)",
      }}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

export function ShopView({ shop }: { shop: string }) {
  const { t } = useTexts();
  const address = shopFrameAddress(shop, t("shop.anchor", "#shop"));
  const [reloads, setReloads] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);

  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // A new address or a reload clears both flags and starts the time-out; the frame's load
  // ends it, and a load after it still clears the failure.
  useLayoutEffect(() => {
    setLoaded(false);
    setFailed(false);
    timer.current = setTimeout(() => setFailed(true), SHOP_LOAD_MS);
    return () => clearTimeout(timer.current);
  }, [address, reloads]);
  const onLoad = () => {
    clearTimeout(timer.current);
    setLoaded(true);
    setFailed(false);
  };

  const reload = () => setReloads((n) => n + 1);
  const external = () => safeOpen(address);

  return (
    <section
      data-shop
      data-shop-state={failed ? "failed" : loaded ? "loaded" : "loading"}
      class="flex h-full flex-col"
      style={{
        gap: 12,
        padding: 16,
        borderRadius: "var(--radius-3xl)",
        background: "var(--glass-tint)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        border: "1px solid var(--glass-hairline)",
        boxShadow: "inset 0 1px 0 rgba(255,255,255,.20), 0 10px 30px rgba(0,0,0,.30)",
      }}
    >
      <div class="flex items-center justify-between gap-3">
        <h2 style={{ fontSize: 20, fontWeight: 700, color: "#ffffff" }}>{t("nav.shop", "Магазин")}</h2>
        <div class="flex gap-2">
          <SmallButton data-shop-reload="" label={t("shop.reload", "Обновить")} onClick={reload} />
          <SmallButton data-shop-external="" label={t("shop.external", "Открыть в браузере")} onClick={external} />
        </div>
      </div>
      <div class="relative min-h-0 flex-1 overflow-hidden rounded-(--radius-xl)" style={{ background: "rgba(0,0,0,.30)" }}>
        <iframe
          key={reloads}
          data-shop-frame
          data-reload={String(reloads)}
          src={address}
          title={t("nav.shop", "Магазин")}
          sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"
          referrerpolicy="no-referrer"
          class="h-full w-full border-0"
          onLoad={onLoad}
        />
        {!loaded && !failed && (
          <div data-shop-loading class="pointer-events-none absolute inset-0 flex items-center justify-center" style={{ fontSize: 13, color: "var(--text-body)" }}>
            {t("shop.loading", "Загружаем магазин...")}
          </div>
        )}
        {failed && (
          <div
            data-shop-failed
            class="absolute inset-0 flex flex-col items-center justify-center gap-4 p-6 text-center"
            style={{ background: "rgba(0,0,0,.60)", backdropFilter: "blur(8px)", WebkitBackdropFilter: "blur(8px)" }}
          >
            <p style={{ fontSize: 13, color: "var(--text-body)", maxWidth: 360 }}>
              {t("shop.failed", "Магазин не открылся. Попробуйте обновить или открыть в браузере.")}
            </p>
            <div class="flex gap-2">
              <SmallButton data-shop-retry="" label={t("shop.retry", "Повторить")} onClick={reload} />
              <SmallButton data-shop-external="" label={t("shop.external", "Открыть в браузере")} onClick={external} tint />
            </div>
          </div>
        )}
      </div>
    </section>
  );
}
