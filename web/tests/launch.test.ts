import { test } from "node:test";
import assert from "node:assert/strict";
import { humanizeError } from "../src/lib/humanize";
import { validateNick } from "../src/lib/nick";
import { readLaunchRules } from "../src/lib/readers";
import { banFromPayload, builtInUserConfig, payloadRecord, nextProgress } from "../src/providers/launch";
import { accessRecord, accessState, checkVersionSeen, failureRecord, isVersionNewer } from "../src/providers/update_access";
import { anticheatDots, violationFile } from "../src/screen/anticheat_dialog";
import { banEndText } from "../src/screen/ban_dialog";
import { kickNotice } from "../src/screen/kick_dialog";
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
} from "../src/screen/play_dock_rules";
import { isCallout, noticeContent } from "../src/screen/security_notice";

process.env.TZ = "Europe/Moscow";

const rules = (nick: Record<string, unknown>) => readLaunchRules({ launch: nick as never }, 0).nick;

test("validateNick: blanks pass, then length, then characters, with the live rules", () => {
  const cases: Array<[string, Record<string, unknown>, string]> = [
    ["", {}, ""],
    ["   ", {}, ""],
    ["ab", {}, "Минимум 3 символа"],
    [" abc ", {}, ""],
    ["ab", { nick_min: 2 }, ""],
    ["abcd", { nick_min: 5 }, "Минимум 5 символа"],
    ["a".repeat(17), {}, "Максимум 16 символов"],
    ["a".repeat(20), { nick_max: 24 }, ""],
    ["ab-c", {}, "Допустимы символы A-Za-z0-9_"],
    ["ab-c", { nick_chars: "a-z-" }, ""],
    ["Иван", {}, "Допустимы символы A-Za-z0-9_"],
    ["Player_1", {}, ""],
  ];
  for (const [nick, live, want] of cases) assert.equal(validateNick(nick, rules(live)), want, `${nick} ${JSON.stringify(live)}`);
  assert.equal(validateNick("ab"), "Минимум 3 символа", "built-in rules");
});

test("humanizeError: the rows in order, short Russian texts as they are, else the generic line", () => {
  const row = (text: string, raw: string) => `${text}\n\n(${raw})`;
  const cases: Array<[unknown, string]> = [
    [undefined, "Произошла неизвестная ошибка. Попробуйте ещё раз."],
    ["   ", "Произошла неизвестная ошибка. Попробуйте ещё раз."],
    ["Connection reset by peer", row("Связь с сервером прервалась. Проверьте интернет и попробуйте снова.", "Connection reset by peer")],
    ["ConnectionReset while reading", row("Не удалось подключиться к серверу. Возможно, он временно недоступен.", "ConnectionReset while reading")],
    ["connect error: timed out", row("Сервер не отвечает (превышено время ожидания). Проверьте интернет и попробуйте позже.", "connect error: timed out")],
    ["Could not resolve host", row("Не удалось найти сервер. Проверьте интернет-соединение.", "Could not resolve host")],
    ["tcp connect failed", row("Не удалось подключиться к серверу. Возможно, он временно недоступен.", "tcp connect failed")],
    ["java.net.BindException", row("Сеть не дала адрес для подключения. Чаще всего мешает VPN или виртуальный сетевой адаптер: отключите VPN либо смените в нём сервер и попробуйте снова.", "java.net.BindException")],
    ["PERMISSION DENIED: CONNECT", row("Антивирус или брандмауэр не пропустил игру в сеть. Разрешите java.exe из папки игры в антивирусе (ESET, Kaspersky и подобные) или временно отключите его сетевой экран и попробуйте снова.", "PERMISSION DENIED: CONNECT")],
    ["SSL handshake", row("Проблема с защищённым соединением. Проверьте дату/время на компьютере и антивирус.", "SSL handshake")],
    ["error sending request for url", row("Не удалось связаться с сервером. Проверьте интернет и попробуйте снова.", "error sending request for url")],
    ["curl: Couldn't connect to server", row("Не удалось связаться с сервером. Проверьте интернет и попробуйте снова.", "curl: Couldn't connect to server")],
    ["bad signature", row("Проверка подлинности файлов не прошла. Обновите лаунчер до последней версии.", "bad signature")],
    ["cannot decrypt", row("Не удалось прочитать данные сервера. Обновите лаунчер до последней версии.", "cannot decrypt")],
    ["hash mismatch", row("Файл скачался с ошибкой. Попробуйте запустить снова, лаунчер докачает его заново.", "hash mismatch")],
    ["disk full", row("На диске недостаточно места. Освободите место и попробуйте снова.", "disk full")],
    ["Permission denied (os error 13)", row("Недостаточно прав. Запустите лаунчер от имени администратора или проверьте антивирус.", "Permission denied (os error 13)")],
    ["java exited", row("Проблема с Java. Лаунчер попробует скачать её заново при следующем запуске.", "java exited")],
    ["Неверное имя", row("Проверьте никнейм: 3-16 символов, латиница, цифры и «_».", "Неверное имя")],
    [`${"Очень длинный текст ".repeat(10)}имя`, row("Проверьте никнейм: 3-16 символов, латиница, цифры и «_».", `${"Очень длинный текст ".repeat(10)}имя`)],
    ["Игра уже запущена", "Игра уже запущена"],
    ["Ж".repeat(200), row("Произошла ошибка. Попробуйте ещё раз.", "Ж".repeat(200))],
    ["something odd", row("Произошла ошибка. Попробуйте ещё раз.", "something odd")],
    [{ code: 7 }, row("Произошла ошибка. Попробуйте ещё раз.", '{"code":7}')],
    [new Error("Игра упала"), "Игра упала"],
    ["Первая\\nвторая", "Первая\nвторая"],
  ];
  for (const [input, want] of cases) assert.equal(humanizeError(input), want, String(JSON.stringify(input)));
  const loop: Record<string, unknown> = {};
  loop.self = loop;
  assert.equal(humanizeError(loop), "Произошла ошибка. Попробуйте ещё раз.\n\n([object Object])", "a value JSON cannot write");
});

test("launch events: progress never goes back; bans from JSON or text; closed payloads", () => {
  let held = null as ReturnType<typeof nextProgress>;
  const seen: number[] = [];
  for (const p of [10, 40, 30, 100]) {
    held = nextProgress(held, { status: "s", progress: p });
    seen.push(held!.progress);
  }
  assert.deepEqual(seen, [10, 40, 40, 100]);
  assert.equal(nextProgress(held, "text"), held, "a payload that is no record changes nothing");
  const bans: Array<[unknown, Record<string, unknown>]> = [
    ['{"status":"hwid_banned","reason":"x"}', { status: "hwid_banned", reason: "x" }],
    ["Steve, Alex", { nicks: "Steve, Alex" }],
    ["42", { nicks: "42" }],
  ];
  for (const [payload, want] of bans) assert.deepEqual(banFromPayload(payload), want, String(payload));
  assert.equal(payloadRecord({ crashed: true }).crashed, true);
  assert.equal(payloadRecord('{"crashed":true,"exit_code":1}').crashed, true);
  assert.deepEqual(payloadRecord("nonsense"), {});
  assert.deepEqual(Object.keys(builtInUserConfig()), ["username", "memory_mb", "memory_manual", "width", "height", "game_dir", "fullscreen"]);
});

const base: DockTerms = {
  emergency: false,
  nickBlocked: false,
  banned: false,
  phase: "idle",
  checkingAccess: false,
  dataReady: true,
  status: { state: "online", mode: "on", guard: true, note: "" },
  loaded: true,
  canPlay: true,
  nickError: "",
  nickBlank: false,
};

test("dock: state, label, pressable and hint by the first rule that applies", () => {
  const ban = { permanent: 0, date_end: 1767225600000 };
  const cases: Array<[Partial<DockTerms>, string, string, boolean, string | undefined, string | undefined]> = [
    [{}, "idle", "Запустить", true, undefined, undefined],
    [{ banned: true }, "banned", "Бан · истекает 01.01.2026", true, "Запуск закрыт блокировкой. Нажмите, чтобы узнать причину и срок", "ban"],
    [{ nickBlocked: true }, "disabled", "Запуск закрыт", false, "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера", undefined],
    [{ nickBlocked: true, phase: "loading" }, "loading", "Загрузка", false, "Готовим сборку", undefined],
    [{ phase: "launched", canPlay: false }, "launched", "В игре", false, "Не закрывайте лаунчер, пока играете, иначе сервер вас отключит", undefined],
    [{ checkingAccess: true, dataReady: false }, "disabled", "Проверка", false, "Проверяем связь с сервером обновлений...", undefined],
    [{ dataReady: false }, "disabled", "Запустить", true, "Данные не получены. Нажмите, чтобы узнать почему", "access"],
    [{ nickError: "Минимум 5 символа", canPlay: false }, "disabled", "Запустить", false, "Минимум 5 символа", undefined],
    [{ nickBlank: true, canPlay: false }, "disabled", "Запустить", false, "Введите никнейм", undefined],
    [{ loaded: false, status: null }, "disabled", "Запустить", true, "Проверяем сервер...", undefined],
    [{ status: { state: "online", mode: "on", guard: false, note: "" } }, "disabled", "Запустить", true, "Сервер не отвечает. Нажмите, чтобы узнать почему", "unreachable"],
    [{ status: null }, "disabled", "Запустить", true, "Сервер не отвечает. Нажмите, чтобы узнать почему", "unreachable"],
    [{ status: { state: "online", mode: "off", guard: true, note: "" } }, "disabled", "Запустить", true, "Вход закрыт администрацией. Нажмите, чтобы узнать подробности", "off"],
    [{ status: { state: "online", mode: "tech", guard: true, note: "" } }, "idle", "Запустить", true, "Идут технические работы. Нажмите, чтобы узнать подробности", "tech"],
    [{ emergency: true, status: null, loaded: false }, "idle", "Запустить", true, "Аварийный режим: запуск без проверки серверов", undefined],
  ];
  for (const [over, state, label, canPress, hint, click] of cases) {
    const t = { ...base, ...over };
    const what = JSON.stringify(over);
    assert.equal(playState(t), state, `state ${what}`);
    assert.equal(playLabel(t, t.banned ? ban : null), label, `label ${what}`);
    assert.equal(pressable(t), canPress, `pressable ${what}`);
    const h = dockHint(t, undefined);
    assert.equal(h?.text, hint, `hint ${what}`);
    const a = h?.action;
    assert.equal(a ? (a.kind === "maintenance" ? a.mode : a.kind) : undefined, click, `hint click ${what}`);
  }
  assert.equal(dockHint({ ...base, phase: "loading" }, "Скачивание")?.text, "Скачивание");
});

test("dock: ban labels and end texts", () => {
  const cases: Array<[Record<string, unknown>, string, string]> = [
    [{ permanent: 0 }, "Бан · истекает никогда", ""],
    [{ permanent: 1, date_end: 1767225600000 }, "Бан · истекает никогда", "01.01.2026, 03:00"],
    [{ date_end: 0 }, "Бан · истекает никогда", ""],
    [{ date_end: "" }, "Бан · истекает никогда", ""],
    [{ date_end: "1767225600000" }, "Бан · истекает 01.01.2026", "01.01.2026, 03:00"],
    [{ date_end: "2026-01-01" }, "Бан", ""],
    [{ date_end: -5 }, "Бан", ""],
  ];
  for (const [ban, label, end] of cases) {
    assert.equal(playLabel({ ...base, banned: true }, ban), label, JSON.stringify(ban));
    assert.equal(banEndText(ban), end, JSON.stringify(ban));
  }
});

test("dock: presses, fresh status answers and the server pill", () => {
  const presses: Array<[Partial<DockTerms>, string]> = [
    [{ banned: true, nickBlocked: true }, "ban"],
    [{ nickBlocked: true, emergency: true }, "nothing"],
    [{ emergency: true, checkingAccess: true, dataReady: false }, "play"],
    [{ checkingAccess: true }, "nothing"],
    [{ dataReady: false }, "access"],
    [{ nickError: "x" }, "ask"],
  ];
  for (const [over, want] of presses) assert.equal(pressStep({ ...base, ...over }), want, JSON.stringify(over));
  const on = { state: "online", mode: "on", guard: true, note: "" };
  const fresh: Array<[unknown, unknown, string]> = [
    [on, null, "play"],
    [{ ...on, guard: false }, null, "unreachable"],
    [{ ...on, mode: "tech" }, null, "tech"],
    [{ ...on, mode: "off", guard: false }, null, "off"],
    [null, { ...on, mode: "tech" }, "tech"],
    [null, on, "unreachable"],
  ];
  for (const [answer, held, want] of fresh) assert.equal(pressAfterStatus(statusRecord(answer), statusRecord(held)), want, JSON.stringify([answer, held]));
  const pills: Array<[Partial<DockTerms>, string, string | undefined]> = [
    [{ status: null, loaded: false }, "checking", undefined],
    [{ status: null }, "checking", "unreachable"],
    [{}, "online", undefined],
    [{ status: { ...on, guard: false } }, "online", "unreachable"],
    [{ status: { ...on, mode: "tech" } }, "maintenance", "tech"],
    [{ status: { ...on, mode: "off" } }, "offline", "off"],
  ];
  for (const [over, state, click] of pills) {
    assert.equal(pillState({ ...base, ...over }), state, JSON.stringify(over));
    assert.equal(pillClick({ ...base, ...over }), click, JSON.stringify(over));
  }
});

test("banner colours: short forms written out before the two alphas", () => {
  const cases: Array<[string, string, string]> = [
    ["#abc", "#aabbcc26", "#aabbcc73"],
    ["#abcd", "#aabbcc26", "#aabbcc73"],
    ["#38bdf8", "#38bdf826", "#38bdf873"],
    ["#38bdf8ff", "#38bdf826", "#38bdf873"],
  ];
  for (const [color, background, border] of cases) assert.deepEqual(bannerColors(color), { background, border }, color);
});

test("update access: records, states and version comparison", () => {
  assert.equal(accessState(null), "checking");
  assert.equal(accessState(accessRecord({ known: true, github: true })), "ok");
  assert.equal(accessState(accessRecord({ known: true, github: false })), "fallback");
  assert.equal(accessState(accessRecord({ known: false, github: true })), "blocked");
  assert.equal(accessRecord("no"), null);
  assert.deepEqual(failureRecord(), { github: false, known: false, latest: "", current: "", newer: false, detail: "проверка не выполнилась" });
  const newer: Array<[string, string, boolean]> = [
    ["7.0.1", "7.0.0", true],
    ["7.0.0", "7.0.1", false],
    ["v7.0.0", "7.0.0", false],
    ["7.1", "7.0.9", true],
    ["7.0.0.1", "7.0", true],
    ["7.0.0", "7", false],
    ["7.0.0-beta", "6.9.9", true],
    ["", "1.0", false],
    ["1.0", " ", false],
    ["7.x", "7.0", false],
  ];
  for (const [a, b, want] of newer) assert.equal(isVersionNewer(a, b), want, `${a} > ${b}`);
});

test("version seen: the toast's version by the stored marker", () => {
  const store = (value: string | null) => {
    const data = new Map<string, string>(value === null ? [] : [["tarvelin.version.seen", value]]);
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
  };
  const cases: Array<[string | null, string, boolean, string]> = [
    ["7.0.0", "7.0.1", false, "7.0.1"],
    ["7.0.1", "7.0.0", false, ""],
    ["v7.0.0", "7.0.0", true, ""],
    ["6.9.0", "7.0.0", false, "7.0.0"],
    ["7.0.0", "7.0.0", true, ""],
    [null, "7.0.0", false, ""],
    [null, "7.0.0", true, "7.0.0"],
    ["  ", "7.0.0", true, "7.0.0"],
  ];
  for (const [stored, version, used, want] of cases) {
    const s = store(stored);
    assert.equal(checkVersionSeen(s, version, used), want, `${stored} → ${version} ${used}`);
    assert.equal(s.data.get("tarvelin.version.seen"), version);
  }
  const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => {} };
  assert.equal(checkVersionSeen(broken, "7.0.0", true), "");
  assert.equal(checkVersionSeen(null, "7.0.0", true), "");
});

test("refusal payloads: kick notices, violation files and the anticheat dots", () => {
  const kicks: Array<[unknown, { reason: string; actor: string }]> = [
    ['{"reason":"спам","actor":"Mod","at":1}', { reason: "спам", actor: "Mod" }],
    ["not json", { reason: "", actor: "" }],
    ['{"reason":5}', { reason: "", actor: "" }],
    [{ reason: "r" }, { reason: "r", actor: "" }],
  ];
  for (const [payload, want] of kicks) assert.deepEqual(kickNotice(payload), want, String(payload));
  const files: Array<[unknown, string]> = [
    ['{"file":"mods/x.jar","username":"a","reason":"b"}', "mods/x.jar"],
    [{ file: "y.jar" }, "y.jar"],
    ['{"file":""}', ""],
    ["{", ""],
  ];
  for (const [payload, want] of files) assert.equal(violationFile(payload), want, String(payload));
  const dots = anticheatDots();
  assert.equal(dots.length, 25);
  assert.deepEqual(dots[7], { top: 19, left: 61, size: 5, duration: 2.5, delay: 0.8 });
});

test("security notice: sections, callouts and labels from any record", () => {
  const c = noticeContent({ title: "T", rules: { items: ["a", "  ⚠ b", 3] }, ui: { accept_label: " ", decline_label: "Нет" } });
  assert.deepEqual(c.rules.items, ["a", "  ⚠ b"]);
  assert.deepEqual(c.rules.items.map(isCallout), [false, true]);
  assert.equal(c.acceptLabel, "");
  assert.equal(c.declineLabel, "Нет");
  assert.deepEqual(noticeContent("nope").privacy, { title: "", paragraphs: [] });
});
