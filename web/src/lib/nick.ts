// The nickname check shared by the launch state and the dock.
import { readLaunchRules, type LaunchRules } from "./readers";
import { lookupText } from "./texts";

export type NickRules = LaunchRules["nick"];

const BUILT_IN_RULES: NickRules = readLaunchRules(null, 0).nick;

// The error text of a nickname under the rules, or the empty text. A blank nickname is no
// error here: the callers tell it apart themselves.
export function validateNick(nickname: string, rules: NickRules = BUILT_IN_RULES): string {
  const name = nickname.trim();
  if (name === "") return "";
  const length = [...name].length;
  if (length < rules.min) return lookupText("nick.too_short", "Минимум {min} символа", { min: rules.min });
  if (length > rules.max) return lookupText("nick.too_long", "Максимум {max} символов", { max: rules.max });
  if (![...name].every((c) => rules.allowed.test(c))) {
    return lookupText("nick.bad_chars", "Допустимы символы {chars}", { chars: rules.chars });
  }
  return "";
}
