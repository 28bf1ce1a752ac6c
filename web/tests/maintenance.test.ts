import { test } from "node:test";
import assert from "node:assert/strict";
import { maintenanceStageText, nextProgress, readResetDescription, resetConfirmable, resetDataLabel, shortFileList, verifyReportText } from "../src/screen/maintenance_rules";

test("stage texts: the first matching rule wins", () => {
  const cases: Array<[string, string]> = [
    ["", "Загрузка ресурсов..."],
    ["Скачивание модов", "Загрузка компонентов и модов..."],
    ["java и мод", "Загрузка компонентов и модов..."],
    ["Распаковка АРХИВА", "Загрузка компонентов и модов..."],
    ["Temurin 21", "Загрузка системных библиотек..."],
    ["Сверка файлов", "Проверка целостности файлов..."],
    ["Дерево папок", "Проверка целостности файлов..."],
    ["config/a.toml", "Загрузка ресурсов сборки..."],
    ["Клиент игры", "Загрузка ресурсов сборки..."],
    ["Готово", "Подготовка конфигурации..."],
  ];
  for (const [status, want] of cases) assert.equal(maintenanceStageText(status), want, status);
});

test("short file lists: last path parts, more than six summarised", () => {
  const eight = "abcdefgh".split("").map((c) => `mods/${c}.jar`);
  const cases: Array<[string[], string]> = [
    [["mods/a.jar", "config/b.toml"], "a.jar, b.toml"],
    [["dir/"], "dir/"],
    [eight, "a.jar, b.jar, c.jar, d.jar, e.jar, f.jar и ещё 2"],
  ];
  for (const [paths, want] of cases) assert.equal(shortFileList(paths), want);
});

test("verification report sentences", () => {
  const eight = "abcdefgh".split("").map((c) => `mods/${c}.jar`);
  const cases: Array<[object, string]> = [
    [{ checked: 1200, restored: [], removed: [], archives: [], java_reinstall: false }, "Проверено файлов: 1200. Всё совпадает с сервером, чинить нечего."],
    [{ checked: 10, restored: eight, removed: [], archives: [], java_reinstall: false }, "Проверено файлов: 10. Восстановлено 8: a.jar, b.jar, c.jar, d.jar, e.jar, f.jar и ещё 2."],
    [{ checked: 5, restored: [], removed: [], archives: [], java_reinstall: true }, "Проверено файлов: 5. Java повреждена и будет переустановлена при следующем запуске."],
    [
      { checked: 3, restored: ["a/x.jar"], removed: ["mods/old.jar"], archives: ["natives.zip"], java_reinstall: false },
      "Проверено файлов: 3. Восстановлено 1: x.jar. Удалено лишних: 1 (old.jar). Заново распакованы архивы: natives.zip.",
    ],
  ];
  for (const [report, want] of cases) assert.equal(verifyReportText(report), want);
});

test("player-data labels: lower-cased names; others have none", () => {
  const labels = ["mods", "Saves", "screenshots", "XAERO", "journeymap", "schematics"].map(resetDataLabel);
  assert.deepEqual(labels, [undefined, "одиночные миры", "скриншоты", "карты Xaero", "карты JourneyMap", "схемы"]);
});

test("progress never goes back: 40, 55, 50 show 40, 55, 55", () => {
  let record = null;
  const shown: number[] = [];
  for (const progress of [40, 55, 50]) {
    record = nextProgress(record, { status: "x", progress });
    shown.push(record!.progress);
  }
  assert.deepEqual(shown, [40, 55, 55]);
});

test("reset description: a drive root is never confirmable; nothing is before the answer", () => {
  const cases: Array<[unknown, ReturnType<typeof readResetDescription>, boolean]> = [
    // answer of describe_reset, read description, confirmable
    [{ dir: "/", root: true, entries: ["mods"], foreign: 3 }, { dir: "/", root: true, entries: ["mods"], foreign: 3 }, false],
    [{ dir: "/home/p/.Tarvelin", root: false, entries: ["saves", 7], foreign: 0 }, { dir: "/home/p/.Tarvelin", root: false, entries: ["saves"], foreign: 0 }, true],
    // Only exactly true counts as a root; missing members take their defaults.
    [{ dir: "C:\\", root: "true" }, { dir: "C:\\", root: false, entries: [], foreign: 0 }, true],
    [null, null, false],
    ["{}", null, false],
  ];
  for (const [answer, read, confirmable] of cases) {
    assert.deepEqual(readResetDescription(answer), read, JSON.stringify(answer));
    assert.equal(resetConfirmable(readResetDescription(answer)), confirmable, JSON.stringify(answer));
  }
});
