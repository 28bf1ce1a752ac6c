// The strip at the bottom of the main screen: the live banner, the nickname and server
// pills, and the play button with what its press and its hint do.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../bridge";
import { PlayButton } from "../kit/play_button";
import { ServerStatus } from "../kit/server_status";
import { readBanner, readColors, readDockItems, readHeaderLayout, readLaunchRules, readTimings } from "../lib/readers";
import { safeOpen } from "../lib/safe_open";
import { useLaunch } from "../providers/launch";
import { useLive } from "../providers/live";
import { useTexts } from "../providers/texts";
import { useUpdateAccess } from "../providers/update_access";
import { MaintenanceDialog } from "./maintenance_dialog";
import { NicknamePill } from "./nickname_pill";
import { PlayButtonDecor } from "./play_button_decor";
import {
  bannerColors,
  dockHint,
  pillClick,
  pillState,
  playLabel,
  playState,
  pressable,
  pressAfterStatus,
  pressStep,
  statusRecord,
  type DockTerms,
  type MaintenanceMode,
  type ServerStatusInfo,
} from "./play_dock_rules";

export function PlayDock() {
  const doc = useLive();
  const { t, mirrors } = useTexts();
  const launch = useLaunch();
  const access = useUpdateAccess();
  const [status, setStatus] = useState<ServerStatusInfo | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [maintenance, setMaintenance] = useState<MaintenanceMode | null>(null);
  const alive = useRef(true);
  const statusRef = useRef<ServerStatusInfo | null>(null);
  statusRef.current = status;

  const sources = mirrors("status");
  const sourcesRef = useRef(sources);
  sourcesRef.current = sources;
  const askStatus = () => invoke("server_status", { sources: sourcesRef.current });

  const serverStatusSec = readTimings(doc).serverStatusSec;
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  useEffect(() => {
    const poll = () => {
      const take = (s: ServerStatusInfo | null) => {
        if (!alive.current) return;
        setStatus(s);
        setLoaded(true);
      };
      askStatus().then(
        (a) => take(statusRecord(a)),
        () => take(null),
      );
    };
    poll();
    const timer = setInterval(poll, serverStatusSec * 1000);
    return () => clearInterval(timer);
  }, [serverStatusSec]);

  const now = Date.now();
  const rules = readLaunchRules(doc, now);
  const colors = readColors(doc);
  const username = launch.userConfig.username;
  const phase = launch.isLaunched ? "launched" : launch.isLoading ? "loading" : "idle";
  const terms: DockTerms = {
    emergency: rules.emergencyStart,
    nickBlocked: rules.blocksNick(username),
    banned: launch.ban !== null,
    phase,
    checkingAccess: !rules.emergencyStart && access.state === "checking",
    dataReady: rules.emergencyStart || access.dataReady,
    status,
    loaded,
    canPlay: launch.canPlay,
    nickError: launch.nickError,
    nickBlank: username.trim() === "",
  };

  const state = playState(terms);
  const hint = readHeaderLayout(doc).dockHint ? dockHint(terms, launch.progress?.status) : undefined;
  const hintClick = (() => {
    const action = hint?.action;
    if (!action) return undefined;
    if (action.kind === "ban") return launch.openBanNotice;
    if (action.kind === "access") return access.openNotice;
    return () => setMaintenance(action.mode);
  })();

  const press = () => {
    const step = pressStep(terms);
    if (step === "ban") launch.openBanNotice();
    else if (step === "play") launch.play();
    else if (step === "access") access.openNotice();
    else if (step === "ask") {
      const go = (fresh: ServerStatusInfo | null) => {
        if (!alive.current) return;
        if (fresh) setStatus(fresh);
        const next = pressAfterStatus(fresh, statusRef.current);
        if (next === "play") launch.play();
        else setMaintenance(next);
      };
      askStatus().then(
        (a) => go(statusRecord(a)),
        () => go(null),
      );
    }
  };

  const banner = readBanner(doc, now);
  const pillAction = pillClick(terms);
  const items = readDockItems(doc).filter((i) => i.visible);
  const busy = phase !== "idle";

  return (
    <div data-dock class="relative flex flex-col items-center" style={{ gap: 12, padding: "12px 0 20px" }}>
      {banner && (
        <button
          type="button"
          data-banner
          onClick={banner.url ? () => safeOpen(banner.url) : undefined}
          class="rounded-xl"
          style={{
            maxWidth: 520,
            padding: "8px 16px",
            color: "#fff",
            fontSize: 13,
            textAlign: "center",
            cursor: banner.url ? "pointer" : "default",
            background: bannerColors(banner.color).background,
            border: `1px solid ${bannerColors(banner.color).border}`,
            backdropFilter: "var(--glass-blur-thin)",
            WebkitBackdropFilter: "var(--glass-blur-thin)",
          }}
        >
          {banner.text}
        </button>
      )}
      {items.length > 0 && (
        <div data-pills class="flex items-center" style={{ gap: 10 }}>
          {items.map((item) =>
            item.id === "nickname" ? (
              <NicknamePill
                key="nickname"
                value={username}
                onChange={launch.setNick}
                error={launch.nickError}
                disabled={busy}
                onSubmit={press}
              />
            ) : (
              <ServerStatus
                key="status"
                data-server-pill
                state={pillState(terms)}
                label={loaded ? undefined : t("server.loading", "Загрузка...")}
                palette={colors.status}
                onClick={pillAction ? () => setMaintenance(pillAction) : undefined}
              />
            ),
          )}
        </div>
      )}
      <div data-play-box class="relative" style={colors.accent ? { "--tl-play-accent": colors.accent } : undefined}>
        <PlayButtonDecor />
        <PlayButton
          data-play
          data-splash-origin=""
          data-pulse={state === "idle" && colors.pulse ? "on" : "off"}
          data-state={state}
          state={state}
          label={playLabel(terms, launch.ban)}
          hint={hint?.text}
          onHintClick={hintClick}
          onClick={press}
          disabled={!pressable(terms)}
          progress={launch.progress?.progress ?? 0}
          palette={colors}
        />
      </div>
      {maintenance && (
        <MaintenanceDialog
          mode={maintenance}
          note={status?.note}
          onClose={() => setMaintenance(null)}
          onAccept={
            maintenance === "tech" && !terms.banned && !busy
              ? () => {
                  setMaintenance(null);
                  launch.play();
                }
              : undefined
          }
        />
      )}
    </div>
  );
}
