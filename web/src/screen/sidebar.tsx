// The sidebar: logo and title, the navigation of the live document, the editor's item, the
// streamers and the community links; full width or compact.
import { useMemo, useState } from "preact/hooks";
import { addresses } from "../bridge";
import { Icon } from "../kit/icon";
import { NavItem, SectionLabel, SocialButton } from "../kit/nav";
import { StreamerAvatar, StreamerChip } from "../kit/streamer";
import { readCommunity, readHeaderLayout, readSidebarItems, readSidebarSections, readVersionPlacement, type SidebarItem, type Streamer } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";
import { imageSource } from "../lib/values";
import { useLive } from "../providers/live";
import { useRemoteConfig } from "../providers/remote_config";
import { useTexts } from "../providers/texts";
import { TopChip } from "../community/top_chip";
import { LAYERS } from "./layers";

export const COMPACT_KEY = "tarvelin.sidebar.compact";
export const NEWS_HIDDEN_KEY = "tarvelin.news.hidden";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, value ? "1" : "0");
  } catch {
    // Storage refused (private mode, quota): the choice holds for this page only.
  }
}

const BUILT_IN_LABELS: Record<string, [string, string]> = {
  news: ["nav.news", "Новости"],
  shop: ["nav.shop", "Магазин"],
  rules: ["nav.rules", "Правила"],
  settings: ["nav.settings", "Настройки"],
  changelog: ["nav.changelog", "Что нового"],
};
const BUILT_IN_ICONS: Record<string, string> = {
  news: "newspaper",
  shop: "shopping-bag",
  rules: "file-text",
  settings: "settings",
  changelog: "sparkles",
};

export function siteHostName(site: string): string {
  try {
    return new URL(site).host;
  } catch {
    return site;
  }
}

function Logo({ remote }: { remote: string }) {
  const own = imageSource(remote);
  // 0: the remote logo or the product icon, 1: the large product icon, 2: hidden.
  const [fallback, setFallback] = useState(0);
  const [failedFor, setFailedFor] = useState(own);
  if (failedFor !== own) {
    setFailedFor(own);
    setFallback(0);
  }
  if (fallback === 2) return null;
  const first = fallback === 0;
  const src = first ? (own ?? "/images/tarvelin_icon_64.png") : "/images/tarvelin_icon.png";
  const srcSet = first && !own ? "/images/tarvelin_icon_32.png 1x, /images/tarvelin_icon_64.png 2x, /images/tarvelin_icon_128.png 4x" : undefined;
  return (
    <img
      data-logo
      src={src}
      srcSet={srcSet}
      width={26}
      height={26}
      alt="Tarvelin"
      class="shrink-0 rounded-(--radius-xs) object-cover"
      style={{ width: 26, height: 26 }}
      onError={() => setFallback((f) => f + 1)}
    />
  );
}

export interface SidebarProps {
  section: string;
  openPage: string | null;
  settingsOpen: boolean;
  isEditor: boolean;
  appVersion: string;
  hosts: readonly Streamer[];
  liveHosts: string[];
  onSection: (id: string) => void;
  onPage: (id: string) => void;
  onSettings: () => void;
  onNewsEditor: () => void;
}

export function Sidebar(props: SidebarProps) {
  const doc = useLive();
  const { config } = useRemoteConfig();
  const { t, link } = useTexts();
  const [compactHeld, setCompactHeld] = useState(() => readStored(COMPACT_KEY) === "1");
  const [newsHidden, setNewsHidden] = useState(() => readStored(NEWS_HIDDEN_KEY) === "1");

  const header = readHeaderLayout(doc);
  const items = useMemo(() => readSidebarItems(doc).filter((i) => i.visible), [doc]);
  const community = useMemo(() => readCommunity(doc).filter((c) => c.visible), [doc]);
  const sections = readSidebarSections(doc);
  const placement = props.appVersion ? readVersionPlacement(doc) : "hidden";
  const versionText = `${t("sidebar.version", "Версия")} ${props.appVersion}`;
  // With the collapse button off the sidebar is always full width; the stored choice stays.
  const compact = header.collapse && compactHeld;
  const a = addresses();

  const toggleCompact = () => {
    setCompactHeld(!compactHeld);
    store(COMPACT_KEY, !compactHeld);
  };
  const toggleNews = () => {
    const hidden = !newsHidden;
    setNewsHidden(hidden);
    store(NEWS_HIDDEN_KEY, hidden);
    window.dispatchEvent(new CustomEvent("news-visibility", { detail: !hidden }));
  };

  const labelOf = (item: SidebarItem) => {
    if (item.label) return item.label;
    if (item.url) return item.id;
    const builtIn = BUILT_IN_LABELS[item.id];
    return builtIn && !item.page ? t(builtIn[0], builtIn[1]) : item.id;
  };
  const iconOf = (item: SidebarItem) => item.icon ?? (item.page || item.url ? undefined : BUILT_IN_ICONS[item.id]) ?? "link";
  const activeOf = (item: SidebarItem) => {
    if (item.page) return props.openPage === item.page;
    if (item.id === "settings") return props.settingsOpen;
    return props.openPage === null && props.section === item.id;
  };
  const press = (item: SidebarItem) => {
    if (item.page) props.onPage(item.page);
    else if (item.url) safeOpen(item.url);
    else if (item.id === "settings") props.onSettings();
    else props.onSection(item.id);
  };

  const newsToggle = (
    <span
      role="button"
      tabIndex={0}
      data-news-toggle
      title={newsHidden ? t("news.show", "Показать новости") : t("news.hide", "Скрыть новости")}
      class="flex shrink-0 cursor-pointer items-center rounded-(--radius-xs) p-0.5 text-(--text-muted) hover:text-(--text-strong)"
      onClick={(e) => {
        e.stopPropagation();
        toggleNews();
      }}
      onKeyDown={(e) => {
        if (e.key !== "Enter") return;
        e.preventDefault();
        e.stopPropagation();
        toggleNews();
      }}
    >
      <Icon name={newsHidden ? "eye-off" : "eye"} size={15} />
    </span>
  );

  return (
    <aside
      data-sidebar
      data-compact={compact ? "true" : "false"}
      class="relative flex h-full shrink-0 flex-col overflow-y-auto overflow-x-hidden"
      style={{
        zIndex: LAYERS.sidebar,
        width: compact ? 64 : 174,
        transition: "width 300ms cubic-bezier(0.22, 1, 0.36, 1)",
        background: "var(--glass-regular)",
        borderRight: "1px solid var(--glass-hairline)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        padding: compact ? "14px 8px" : "14px 10px",
        gap: 4,
      }}
    >
      <div class="mb-3 flex min-h-[38px] items-center gap-2" style={{ justifyContent: compact ? "center" : "flex-start" }}>
        {header.logo && <Logo remote={config.launcher_logo} />}
        {!compact && (header.title || placement === "header") && (
          <div class="flex min-w-0 flex-1 flex-col leading-tight">
            {header.title && (
              <span class="truncate" style={{ font: "var(--type-heading)", color: "var(--text-strong)" }}>
                {t("sidebar.title", "Tarvelin")}
              </span>
            )}
            {placement === "header" && (
              <button
                type="button"
                data-version
                title={t("sidebar.version_hint", "Что нового в этой версии")}
                class="cursor-pointer truncate text-left text-(--text-faint) hover:text-(--text-body)"
                style={{ font: "var(--type-caption)" }}
                onClick={() => props.onSection("changelog")}
              >
                {versionText}
              </button>
            )}
          </div>
        )}
        {header.collapse && (
          <button
            type="button"
            data-collapse
            title={compact ? t("sidebar.expand", "Развернуть меню") : t("sidebar.collapse", "Свернуть меню")}
            class="flex shrink-0 cursor-pointer items-center justify-center rounded-(--radius-xs) p-1 text-(--text-muted) hover:text-(--text-strong)"
            onClick={toggleCompact}
          >
            <Icon name={compact ? "chevron-right" : "chevron-left"} size={16} />
          </button>
        )}
      </div>

      <nav class="flex flex-col gap-1">
        {items.map((item) => {
          const label = labelOf(item);
          const twoLines = item.id === "changelog" && !item.page && !item.url && placement === "changelog";
          return (
            <NavItem
              key={item.id}
              data-item={item.id}
              icon={iconOf(item)}
              title={label}
              label={compact ? "" : twoLines ? "" : label}
              active={activeOf(item)}
              onClick={() => press(item)}
              trailing={
                !compact && twoLines ? (
                  <span class="flex min-w-0 flex-1 flex-col">
                    <span class="truncate">{label}</span>
                    <span data-version class="truncate" style={{ font: "var(--type-caption)", color: "var(--text-faint)" }}>
                      {versionText}
                    </span>
                  </span>
                ) : item.id === "news" && !item.page && !item.url && !compact && header.newsToggle ? (
                  newsToggle
                ) : undefined
              }
            />
          );
        })}
        {props.isEditor && header.editorButton && (
          <>
            <div class="my-1 h-px" style={{ background: "var(--border-hairline)" }} />
            <NavItem
              data-item="news_editor"
              icon="pencil"
              label={compact ? "" : t("nav.news_editor", "Редактор")}
              title={t("nav.news_editor", "Редактор")}
              onClick={props.onNewsEditor}
            />
          </>
        )}
      </nav>

      <div class="min-h-3 flex-1" />

      {sections.vtubers && props.hosts.length > 0 && (
        <div data-streamers class="flex flex-col gap-1.5">
          {!compact && <SectionLabel text={t("sidebar.vtubers", "Стримеры")} />}
          {props.hosts.map((h) => {
            const live = props.liveHosts.includes(h.login);
            const Chip = compact ? StreamerAvatar : StreamerChip;
            return <Chip key={h.login} data-login={h.login} name={h.name} avatar={h.avatar} live={live} onClick={() => safeOpen(h.url)} />;
          })}
        </div>
      )}

      <TopChip compact={compact} />

      {sections.community && community.length > 0 && (
        <div data-community class="mt-3 flex flex-col gap-1.5">
          {!compact && <SectionLabel text={t("sidebar.community", "Сообщество")} />}
          <div class={compact ? "flex flex-col items-center gap-1.5" : "flex flex-wrap gap-1.5"}>
            {community.map(({ id }) => {
              if (id === "site") {
                if (compact) return null;
                return (
                  <SocialButton
                    key={id}
                    data-community-id={id}
                    brand="website"
                    label={t("sidebar.site", siteHostName(a.site))}
                    icon={<Icon name="globe" size={18} />}
                    onClick={() => safeOpen(link("site", a.site))}
                  />
                );
              }
              const fallback = id === "discord" ? config.link_discord || a.discord : config.link_telegram || a.telegram;
              return (
                <SocialButton
                  key={id}
                  data-community-id={id}
                  brand={id}
                  onClick={() => safeOpen(link(id, fallback))}
                  style={compact ? { background: "transparent", border: "1px solid transparent", boxShadow: "none" } : undefined}
                />
              );
            })}
          </div>
        </div>
      )}
    </aside>
  );
}
