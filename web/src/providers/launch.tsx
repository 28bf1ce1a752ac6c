// The page-wide launch state: the user settings the page holds, the nickname and its check,
// the progress of a launch, the device ban, the error and crash flags and the play action.
import { createContext, type ComponentChildren } from "preact";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { humanizeError } from "../lib/humanize";
import { validateNick, type NickRules } from "../lib/nick";
import { readLaunchRules, readTimings } from "../lib/readers";
import { lookupText } from "../lib/texts";
import { asRecord, type JsonRecord } from "../lib/values";
import { useLive } from "./live";

export type LaunchPhase = "idle" | "loading" | "launched";

export interface UserConfig extends JsonRecord {
  username: string;
}

export interface LaunchStatus {
  status?: string;
  progress: number;
  [key: string]: unknown;
}

export type BanInfo = JsonRecord;

// The settings held before `get_config` answers.
export function builtInUserConfig(): UserConfig {
  return { username: "", memory_mb: 5120, memory_manual: false, width: 1280, height: 720, game_dir: null, fullscreen: false };
}

export interface LaunchCore {
  userConfig: UserConfig;
  nickError: string;
  nickValid: boolean;
  isLoading: boolean;
  isLaunched: boolean;
  canPlay: boolean;
  errorModal: string;
  crashModal: boolean;
  ban: BanInfo | null;
  banNoticeOpen: boolean;
  openBanNotice: () => void;
  closeBanNotice: () => void;
  setErrorModal: (text: string) => void;
  setCrashModal: (open: boolean) => void;
  setNick: (text: string) => void;
  reloadConfig: () => void;
  play: () => void;
}

export interface Launch extends LaunchCore {
  progress: LaunchStatus | null;
}

const CoreContext = createContext<LaunchCore | null>(null);
// The progress changes many times a second during a launch; only the readers of `useLaunch`
// (the dock) redraw for it, the readers of `useLaunchCore` do not.
const ProgressContext = createContext<LaunchStatus | null>(null);

export function useLaunchCore(): LaunchCore {
  const value = useContext(CoreContext);
  if (!value) throw new Error("useLaunch вне LaunchProvider");
  return value;
}

export function useLaunch(): Launch {
  const core = useLaunchCore();
  const progress = useContext(ProgressContext);
  return { ...core, progress };
}

// The held record with the payload's progress, never lower than the held one.
export function nextProgress(held: LaunchStatus | null, payload: unknown): LaunchStatus | null {
  const record = asRecord(payload);
  if (!record) return held;
  const own = Number(record.progress);
  const progress = Number.isFinite(own) ? own : 0;
  return { ...record, progress: held ? Math.max(held.progress, progress) : progress } as LaunchStatus;
}

// A "hwid-banned" payload: a JSON record, else the record of the text as `nicks`.
export function banFromPayload(payload: unknown): BanInfo {
  const text = typeof payload === "string" ? payload : JSON.stringify(payload ?? "");
  try {
    const record = asRecord(JSON.parse(text));
    if (record) return record;
  } catch {
    // not JSON
  }
  return { nicks: text };
}

// An event payload as a record (it may come as its JSON text); an empty record otherwise.
export function payloadRecord(payload: unknown): JsonRecord {
  if (typeof payload === "string") {
    try {
      return asRecord(JSON.parse(payload)) ?? {};
    } catch {
      return {};
    }
  }
  return asRecord(payload) ?? {};
}

export function LaunchProvider({ children }: { children: ComponentChildren }) {
  const doc = useLive();
  const rules = readLaunchRules(doc, Date.now()).nick;
  const banRecheckSec = readTimings(doc).banRecheckSec;

  const [phase, setPhaseState] = useState<LaunchPhase>("idle");
  const [progress, setProgressState] = useState<LaunchStatus | null>(null);
  const [userConfig, setUserConfigState] = useState<UserConfig>(builtInUserConfig);
  const [nickError, setNickError] = useState("");
  const [errorModal, setErrorModal] = useState("");
  const [crashModal, setCrashModal] = useState(false);
  const [ban, setBan] = useState<BanInfo | null>(null);
  const [banNoticeOpen, setBanNoticeOpen] = useState(false);

  // The handlers read these, so the subscriptions never need renewing.
  const phaseRef = useRef<LaunchPhase>("idle");
  const progressRef = useRef<LaunchStatus | null>(null);
  const configRef = useRef<UserConfig>(userConfig);
  const banRef = useRef<BanInfo | null>(null);
  const rulesRef = useRef<NickRules>(rules);
  rulesRef.current = rules;
  // Saving waits for the first settings answer (before it the held record is the built-in
  // one, and saving it would drop the player's settings) and for the end of a game-folder
  // move (which saves the record itself); a name typed meanwhile is saved afterwards.
  const configLoaded = useRef(false);
  const relocating = useRef(false);
  const pendingNick = useRef<string | null>(null);
  const alive = useRef(true);

  const setPhase = (p: LaunchPhase) => {
    phaseRef.current = p;
    setPhaseState(p);
  };
  const setProgress = (p: LaunchStatus | null) => {
    progressRef.current = p;
    setProgressState(p);
  };
  const setUserConfig = (c: UserConfig) => {
    configRef.current = c;
    setUserConfigState(c);
  };
  const setBanHeld = (b: BanInfo | null) => {
    banRef.current = b;
    setBan(b);
  };

  // The settings reads asked so far, and how many of them were asked before the name last
  // changed here (typed or saved): their answers may hold the name from before, so they keep
  // the held name instead of putting the old one back in the field.
  const configReads = useRef(0);
  const readsBeforeName = useRef(0);
  const save = (config: UserConfig) => {
    if (validateNick(config.username, rulesRef.current) === "" && config.username.trim() !== "") {
      readsBeforeName.current = configReads.current;
      invoke("save_config", { config }).catch(() => {});
    }
  };

  const reloadConfig = useCallback(() => {
    const read = ++configReads.current;
    invoke("get_config").then(
      (answer) => {
        const record = asRecord(answer);
        if (!alive.current || !record) return;
        configLoaded.current = true;
        const stored = typeof record.username === "string" ? record.username : "";
        const loaded = { ...record, username: read <= readsBeforeName.current ? configRef.current.username : stored } as UserConfig;
        const pending = relocating.current ? null : pendingNick.current;
        if (pending !== null) {
          pendingNick.current = null;
          const typed = { ...loaded, username: pending };
          setUserConfig(typed);
          setNickError(validateNick(pending, rulesRef.current));
          save(typed);
          return;
        }
        setUserConfig(loaded);
        setNickError(validateNick(loaded.username, rulesRef.current));
      },
      () => {},
    );
  }, []);

  const setNick = useCallback((text: string) => {
    readsBeforeName.current = configReads.current;
    const next = { ...configRef.current, username: text };
    setUserConfig(next);
    setNickError(validateNick(text, rulesRef.current));
    if (!configLoaded.current || relocating.current) {
      pendingNick.current = text;
      return;
    }
    save(next);
  }, []);

  const play = useCallback(() => {
    if (banRef.current) {
      setBanNoticeOpen(true);
      return;
    }
    if (phaseRef.current !== "idle") return;
    const name = configRef.current.username;
    const error = validateNick(name, rulesRef.current);
    if (error !== "" || name.trim() === "") {
      setErrorModal(error !== "" ? error : lookupText("nick.empty", "Введите никнейм перед запуском"));
      return;
    }
    window.dispatchEvent(new Event("play-started"));
    setPhase("loading");
    setProgress(null);
    invoke("start_game").then(
      () => {},
      (e) => {
        if (!alive.current) return;
        setErrorModal(humanizeError(e));
        setPhase("idle");
        setProgress(null);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    const stops = [
      listen<unknown>("launch-status", (e) => {
        if (e.payload === undefined || e.payload === null) return;
        const next = nextProgress(progressRef.current, e.payload);
        if (next === progressRef.current) return;
        setProgress(next);
        if (Number(asRecord(e.payload)?.progress) === 100) setPhase("launched");
      }),
      listen<unknown>("launch-error", (e) => {
        setErrorModal(humanizeError(e.payload));
        setPhase("idle");
        setProgress(null);
      }),
      listen<unknown>("game-closed", (e) => {
        setPhase("idle");
        setProgress(null);
        if (payloadRecord(e.payload).crashed === true) setCrashModal(true);
      }),
      listen<unknown>("hwid-banned", (e) => {
        setBanHeld(banFromPayload(e.payload));
        setBanNoticeOpen(true);
      }),
      listen<unknown>("relocate-status", (e) => {
        if (payloadRecord(e.payload).done === true) {
          relocating.current = false;
          reloadConfig();
        } else {
          relocating.current = true;
        }
      }),
    ];
    return () => {
      alive.current = false;
      for (const stop of stops) stop();
    };
  }, []);

  // At mount and whenever the nickname rules change, so that `nickError` follows them.
  const rulesKey = `${rules.min}|${rules.max}|${rules.chars}`;
  useEffect(() => reloadConfig(), [rulesKey]);

  const nick = userConfig.username.trim();
  useEffect(() => {
    let current = true;
    const check = () =>
      invoke("check_device_ban", { nick }).then(
        (answer) => {
          if (!current || !alive.current) return;
          if (answer === null) setBanHeld(null);
          else {
            const record = asRecord(answer);
            if (record) setBanHeld(record);
          }
        },
        () => {},
      );
    const soon = setTimeout(check, 800);
    const every = setInterval(check, banRecheckSec * 1000);
    return () => {
      current = false;
      clearTimeout(soon);
      clearInterval(every);
    };
  }, [userConfig.username, banRecheckSec]);

  const nickValid = nickError === "" && nick !== "";
  const core = useMemo<LaunchCore>(
    () => ({
      userConfig,
      nickError,
      nickValid,
      isLoading: phase === "loading",
      isLaunched: phase === "launched",
      canPlay: phase === "idle" && nickValid && ban === null,
      errorModal,
      crashModal,
      ban,
      banNoticeOpen,
      openBanNotice: () => setBanNoticeOpen(true),
      closeBanNotice: () => setBanNoticeOpen(false),
      setErrorModal,
      setCrashModal,
      setNick,
      reloadConfig,
      play,
    }),
    [userConfig, nickError, nickValid, phase, errorModal, crashModal, ban, banNoticeOpen],
  );

  return (
    <CoreContext.Provider value={core}>
      <ProgressContext.Provider value={progress}>{children}</ProgressContext.Provider>
    </CoreContext.Provider>
  );
}
