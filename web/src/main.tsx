import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import "./style.css";
import { invoke } from "./bridge";

type Answer = { state: "waiting" } | { state: "ok"; value: string } | { state: "error"; value: string };

function show(a: Answer): string {
  if (a.state === "waiting") return "…";
  return a.value === "" ? "(пусто)" : a.value;
}

function useAnswer(command: string): Answer {
  const [answer, setAnswer] = useState<Answer>({ state: "waiting" });
  useEffect(() => {
    invoke<unknown>(command)
      .then((v) => setAnswer({ state: "ok", value: typeof v === "string" ? v : JSON.stringify(v) }))
      .catch((e) => setAnswer({ state: "error", value: String(e) }));
  }, [command]);
  return answer;
}

type UserConfig = { width: number } & Record<string, unknown>;

// Reads the settings, saves them with another window width and reads them back, so the
// page shows what the back end really stored.
function useConfigRoundTrip(): Answer {
  const [answer, setAnswer] = useState<Answer>({ state: "waiting" });
  useEffect(() => {
    (async () => {
      const config = await invoke<UserConfig>("get_config");
      await invoke("save_config", { config: { ...config, width: 1600 } });
      const stored = await invoke<UserConfig>("get_config");
      setAnswer({ state: "ok", value: `ширина ${config.width} → ${stored.width}` });
    })().catch((e) => setAnswer({ state: "error", value: String(e) }));
  }, []);
  return answer;
}

function App() {
  const version = useAnswer("plugin:app|version");
  const lastError = useAnswer("get_last_error");
  const roundTrip = useConfigRoundTrip();
  useEffect(() => {
    void invoke("plugin:window|show").catch(() => {});
  }, []);
  return (
    <main class="flex h-full flex-col items-center justify-center gap-6 bg-[#090a0f] text-white">
      <img src="./images/tarvelin_icon_128.png" width={128} height={128} alt="" />
      <h1 class="text-4xl font-semibold tracking-wide">Minecraft Tarvelin</h1>
      <dl class="grid grid-cols-[auto_auto] gap-x-6 gap-y-2 rounded-xl bg-white/5 px-8 py-5 text-lg">
        <dt class="text-white/60">Версия</dt>
        <dd data-testid="version" data-state={version.state}>{show(version)}</dd>
        <dt class="text-white/60">Последняя ошибка</dt>
        <dd data-testid="last-error" data-state={lastError.state} class={lastError.state === "error" ? "text-red-400" : ""}>
          {show(lastError)}
        </dd>
        <dt class="text-white/60">Настройки</dt>
        <dd data-testid="config-round-trip" data-state={roundTrip.state} class={roundTrip.state === "error" ? "text-red-400" : ""}>
          {show(roundTrip)}
        </dd>
      </dl>
    </main>
  );
}

const root = document.getElementById("root");
if (root) {
  root.textContent = "";
  render(<App />, root);
}
