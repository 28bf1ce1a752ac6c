// The page's one screen: the sidebar, the main area and the layers above them.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { addresses, invoke, listen } from "../bridge";
import { readFeatureSwitches, readHosts, readPages, readShopMode, readTimings } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";
import { asRecord, cssUrl, imageSource } from "../lib/values";
import { useLive } from "../providers/live";
import { useRemoteConfig } from "../providers/remote_config";
import { useTexts } from "../providers/texts";
import { checkVersionSeen, useUpdateAccess } from "../providers/update_access";
import { AnnouncementDialog } from "../community/announcement_dialog";
import { BackdropRotator } from "../community/backdrop_rotator";
import { ChangelogPanel } from "../community/changelog_panel";
import { ClickBurst } from "../community/click_burst";
import { CustomPage } from "../community/custom_page";
import { ShopView } from "../community/shop_view";
import { AccessNotice } from "./access_notice";
import { AnticheatDialog } from "./anticheat_dialog";
import { DialogHost } from "./dialog_host";
import { KickDialog } from "./kick_dialog";
import { LAYERS } from "./layers";
import { NewsEditor } from "./news_editor";
import { NewsView } from "./news_view";
import { PlayDock } from "./play_dock";
import { SecurityNoticeDialog } from "./security_notice";
import { UpdatedToast } from "./updated_toast";
import { UpdateRequiredDialog } from "./update_required_dialog";
import { OfflineBanner } from "./offline_banner";
import { SettingsPanel } from "./settings_panel";
import { NEWS_HIDDEN_KEY, readStored, Sidebar } from "./sidebar";

export type NoticeMode = "consent" | "review";

// The minimum version of an "update-required" payload: a JSON text, empty meaning "{}".
export function minimumVersion(payload: unknown): string {
  try {
    const text = typeof payload === "string" ? payload : "";
    const record = asRecord(JSON.parse(text === "" ? "{}" : text));
    const v = record?.min_version;
    return v === undefined || v === null ? "" : String(v);
  } catch {
    return "";
  }
}

// The page's local storage, or none where the web view refuses it.
function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function LauncherApp() {
  const doc = useLive();
  const { config } = useRemoteConfig();
  const { link } = useTexts();
  const access = useUpdateAccess();

  const [section, setSection] = useState("news");
  const [openPage, setOpenPage] = useState<string | null>(null);
  const [newsVisible, setNewsVisible] = useState(() => readStored(NEWS_HIDDEN_KEY) !== "1");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [isEditor, setIsEditor] = useState(false);
  const [newsBuild, setNewsBuild] = useState(0);
  const [notice, setNotice] = useState<{ open: boolean; content: unknown; mode: NoticeMode }>({ open: false, content: null, mode: "consent" });
  const [minVersion, setMinVersion] = useState<string | null>(null);
  const [liveHosts, setLiveHosts] = useState<string[]>([]);
  const [background, setBackground] = useState<string | null>(null);
  const [version, setVersion] = useState("");
  const [updatedVersion, setUpdatedVersion] = useState("");

  const closeNotice = useCallback(() => setNotice((n) => ({ ...n, open: false })), []);
  const closeToast = useCallback(() => setUpdatedVersion(""), []);

  const timings = readTimings(doc);
  const hosts = useMemo(() => readHosts(doc), [doc]);
  const pages = useMemo(() => readPages(doc), [doc]);
  const shopMode = readShopMode(doc);
  const switches = readFeatureSwitches(doc);

  useEffect(() => {
    let alive = true;
    invoke("plugin:window|show").catch(() => {});
    invoke<string>("plugin:app|version").then(
      (v) => alive && setVersion(typeof v === "string" ? v : ""),
      () => {},
    );
    invoke("is_news_editor").then(
      (v) => alive && setIsEditor(Boolean(v)),
      () => alive && setIsEditor(false),
    );
    const stopUpdate = listen<unknown>("update-required", (e) => setMinVersion(minimumVersion(e.payload)));
    const onNews = (e: Event) => setNewsVisible(Boolean((e as CustomEvent).detail));
    const onTerms = () => {
      invoke("fetch_security_notice").then(
        (content) => alive && setNotice({ open: true, content, mode: "review" }),
        (e) => console.warn("[Notice] Не удалось загрузить условия:", e),
      );
    };
    window.addEventListener("news-visibility", onNews);
    window.addEventListener("open-terms", onTerms);
    return () => {
      alive = false;
      stopUpdate();
      window.removeEventListener("news-visibility", onNews);
      window.removeEventListener("open-terms", onTerms);
    };
  }, []);

  // The consent check waits for the version.
  useEffect(() => {
    if (!version) return;
    let alive = true;
    const seen = (usedBefore: boolean) => alive && setUpdatedVersion(checkVersionSeen(pageStorage(), version, usedBefore));
    invoke("is_notice_accepted").then(
      (accepted) => {
        seen(accepted === true);
        if (!alive || accepted) return;
        invoke("fetch_security_notice").then(
          (content) => {
            if (alive && asRecord(content)?.enabled === true) setNotice({ open: true, content, mode: "consent" });
          },
          () => {},
        );
      },
      () => seen(false),
    );
    return () => {
      alive = false;
    };
  }, [version]);

  // The background picture replaces the plain box only once it has loaded.
  useEffect(() => {
    const src = imageSource(config.launcher_bg);
    if (!src) return;
    let alive = true;
    const img = new Image();
    img.onload = () => alive && setBackground(src);
    img.src = src;
    return () => {
      alive = false;
    };
  }, [config.launcher_bg]);

  const logins = hosts.map((h) => h.login);
  const loginKey = logins.join(",");
  useEffect(() => {
    if (logins.length === 0) return;
    let alive = true;
    const check = () =>
      invoke("check_broadcast", { logins }).then(
        (answer) => {
          const r = asRecord(answer);
          if (alive && r) setLiveHosts(logins.filter((l) => r[l] === true));
        },
        () => {},
      );
    void check();
    const timer = setInterval(check, timings.streamCheckSec * 1000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [loginKey, timings.streamCheckSec]);

  const onSection = (id: string) => {
    if (id === "rules") {
      window.dispatchEvent(new CustomEvent("open-terms"));
      return;
    }
    if (id === "changelog") {
      setChangelogOpen(true);
      return;
    }
    if (id === "shop" && shopMode === "external") {
      safeOpen(link("shop", config.link_shop || addresses().shopSite));
      return;
    }
    setOpenPage(null);
    setSection(id);
  };

  const closeChangelog = useCallback(() => setChangelogOpen(false), []);

  const view =
    openPage !== null && pages.has(openPage)
      ? "page"
      : section === "news" && config.enable_news !== false && newsVisible
        ? "news"
        : section === "shop"
          ? "shop"
          : "none";

  return (
    <div
      data-screen
      data-notice={notice.open ? notice.mode : undefined}
      data-changelog={changelogOpen ? "open" : undefined}
      data-editor={editorOpen ? "open" : undefined}
      data-min-version={minVersion ?? undefined}
      class="relative h-full w-full overflow-hidden bg-cover bg-center"
      style={{
        background: "#0f1117",
        backgroundImage: background ? cssUrl(background) : undefined,
        backgroundSize: "cover",
        backgroundPosition: "center",
        transition: "all 700ms",
      }}
    >
      <BackdropRotator />
      {switches.offlineNotice && <OfflineBanner />}
      <ClickBurst />
      {!notice.open && <AnnouncementDialog />}
      <ChangelogPanel open={changelogOpen} onClose={closeChangelog} currentVersion={version} />
      <div data-content class="relative flex h-full w-full" style={{ zIndex: LAYERS.content }}>
        <Sidebar
          section={section}
          openPage={openPage}
          settingsOpen={settingsOpen}
          isEditor={isEditor}
          appVersion={version}
          hosts={hosts}
          liveHosts={liveHosts}
          onSection={onSection}
          onPage={setOpenPage}
          onSettings={() => setSettingsOpen(true)}
          onNewsEditor={() => setEditorOpen(true)}
        />
        <div class="flex min-w-0 flex-1 flex-col">
          <main data-main data-view={view} class="min-h-0 flex-1" style={{ padding: "16px 24px" }}>
            {view === "news" && <NewsView key={newsBuild} />}
            {view === "page" && <CustomPage page={pages.get(openPage!)!} />}
            {view === "shop" && <ShopView shop={link("shop", config.link_shop || addresses().shopEmbed)} />}
          </main>
          <PlayDock />
        </div>
      </div>
      <DialogHost settingsOpen={settingsOpen} onSettingsClose={() => setSettingsOpen(false)} SettingsPanel={SettingsPanel} />
      <NewsEditor open={editorOpen} onClose={() => setEditorOpen(false)} onPublished={() => setNewsBuild((n) => n + 1)} />
      {switches.kickModal && <KickDialog />}
      {switches.anticheatModal && <AnticheatDialog />}
      <SecurityNoticeDialog open={notice.open} notice={notice.content} mode={notice.mode} onClose={closeNotice} />
      {access.noticeOpen && access.access && !notice.open && switches.accessNotice && (
        <AccessNotice
          access={access.access}
          mode={access.state === "blocked" ? "blocked" : "fallback"}
          checking={access.checking}
          onRetry={access.recheck}
          onClose={access.closeNotice}
        />
      )}
      {updatedVersion !== "" && switches.updatedToast && (
        <UpdatedToast
          version={updatedVersion}
          onWhatsNew={() => {
            setUpdatedVersion("");
            setChangelogOpen(true);
          }}
          onClose={closeToast}
        />
      )}
      {minVersion !== null && <UpdateRequiredDialog minVersion={minVersion} onClose={() => setMinVersion(null)} />}
    </div>
  );
}
