import { test } from "node:test";
import assert from "node:assert/strict";
import { BRAND_MARKS, brandColor } from "../src/kit/icon";
import { ICON_COMPONENTS } from "../src/kit/icon_set";
import { kit } from "../src/kit/index";
import { resolveName } from "../src/kit/names";
import { wrapIndex } from "../src/kit/news";
import { playInert, playLookOf, playStyle, progressPercent } from "../src/kit/play_button";
import { serverState } from "../src/kit/server_status";

test("the icon set holds the 36 names, the alert shield and the spinner", () => {
  assert.equal(Object.keys(ICON_COMPONENTS).length, 38);
  for (const [name, c] of Object.entries(ICON_COMPONENTS)) assert.equal(typeof c, "function", name);
});

test("icon names: separators and first letters are free, other capitals miss", () => {
  const cases: Array<[unknown, string | undefined]> = [
    ["eye-off", "eye-off"], ["eye_off", "eye-off"], ["Eye Off", "eye-off"], ["  eye--off ", "eye-off"],
    ["eyeOff", undefined], ["EYE-OFF", undefined], ["ghost", undefined], ["", undefined], [5, undefined], ["x", "x"],
  ];
  for (const [name, want] of cases) {
    const found = resolveName(name, ICON_COMPONENTS);
    assert.equal(found, want === undefined ? undefined : ICON_COMPONENTS[want], String(name));
  }
  assert.equal(resolveName("Discord", BRAND_MARKS), BRAND_MARKS.discord);
  assert.equal(brandColor("2aabee"), "#2aabee");
  assert.equal(brandColor("rgb(1,2,3)"), "rgb(1,2,3)");
});

test("the kit registry set up every module", () => {
  assert.deepEqual(kit.__errors, []);
  for (const name of ["Icon", "NavItem", "NewsDeck", "PlayButton", "SectionLabel", "ServerStatus", "SocialButton", "StreamerChip", "StreamerAvatar", "BrandIcon", "NewsTile"]) {
    assert.equal(typeof (kit as Record<string, unknown>)[name], "function", name);
  }
});

test("deck paging wraps both ways and follows a shrinking list", () => {
  const cases: Array<[number, number, number]> = [[5, 5, 0], [-1, 5, 4], [4, 2, 0], [3, 0, 0], [7, 3, 1]];
  for (const [i, count, want] of cases) assert.equal(wrapIndex(i, count), want, `${i} of ${count}`);
});

test("play-button looks, the inert rule and the progress clamp", () => {
  const cases: Array<[string, boolean, string, boolean]> = [
    ["launched", true, "launched", true],
    ["banned", true, "banned", false],
    ["idle", true, "disabled", true],
    ["loading", true, "disabled", true],
    ["disabled", false, "disabled", false],
    ["idle", false, "normal", false],
    ["loading", false, "normal", false],
  ];
  for (const [state, disabled, look, inert] of cases) {
    assert.equal(playLookOf(state, disabled), look, `${state} ${disabled}`);
    assert.equal(playInert(state, disabled), inert, `${state} ${disabled}`);
  }
  assert.equal(progressPercent(140), 100);
  assert.equal(progressPercent(-5), 0);
  assert.equal(progressPercent(NaN), 0);
  const hovered = playStyle({ state: "idle", disabled: false, hover: true, pressed: false });
  assert.match(hovered.boxShadow, /0 0 0 6px rgba\(255,255,255,\.05\)$/);
  const loadingHover = playStyle({ state: "loading", disabled: false, hover: true, pressed: false });
  assert.doesNotMatch(loadingHover.boxShadow, /6px rgba/);
  const glow = playStyle({
    state: "banned", disabled: false, hover: false, pressed: true,
    palette: { idle: none(), launched: none(), banned: { ...none(), glow: "#f00", text: "#111" }, disabled: none(), progress: "", hint: { normal: "", launched: "", banned: "" } },
  });
  assert.equal(glow.boxShadow, "var(--glass-specular), var(--glass-shade), 0 12px 34px rgba(0,0,0,.34), 0 0 30px #f00");
  assert.equal(glow.color, "#111");
  assert.equal(glow.scale, 0.99);
  assert.equal(playStyle({ state: "idle", disabled: true, hover: false, pressed: true }).scale, 1);
});

test("server states outside the table count as checking", () => {
  assert.deepEqual(["online", "maintenance", "offline", "checking", "weird", "toString"].map(serverState), ["online", "maintenance", "offline", "checking", "checking", "checking"]);
});

function none() {
  return { background: "", border: "", text: "", glow: "" };
}
