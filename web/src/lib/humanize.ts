// Raw error texts of the player's actions turned into what the player reads.
import { lookupText } from "./texts";

interface Row {
  needles: string[];
  key: string;
  text: string;
}

// Ordered: the first row with a hit wins, so the more specific texts come first.
export const HUMANIZE_ROWS: readonly Row[] = [
  {
    needles: ["connection reset", "connection closed", "connection aborted", "broken pipe"],
    key: "error.connection_reset",
    text: "Связь с сервером прервалась. Проверьте интернет и попробуйте снова.",
  },
  {
    needles: ["timed out", "timeout", "истек", "истёк", "тайм-аут", "operation timed out"],
    key: "error.timeout",
    text: "Сервер не отвечает (превышено время ожидания). Проверьте интернет и попробуйте позже.",
  },
  {
    needles: ["dns", "failed to lookup", "name or service not known", "nodename nor servname", "resolve"],
    key: "error.dns",
    text: "Не удалось найти сервер. Проверьте интернет-соединение.",
  },
  {
    needles: ["connection refused", "connect error", "connectionreset", "tcp connect"],
    key: "error.refused",
    text: "Не удалось подключиться к серверу. Возможно, он временно недоступен.",
  },
  {
    needles: ["bindexception", "cannot assign requested address", "address already in use"],
    key: "error.bind",
    text: "Сеть не дала адрес для подключения. Чаще всего мешает VPN или виртуальный сетевой адаптер: отключите VPN либо смените в нём сервер и попробуйте снова.",
  },
  {
    needles: ["getsockopt", "permission denied: connect", "socketexception: permission denied"],
    key: "error.socket_permission",
    text: "Антивирус или брандмауэр не пропустил игру в сеть. Разрешите java.exe из папки игры в антивирусе (ESET, Kaspersky и подобные) или временно отключите его сетевой экран и попробуйте снова.",
  },
  {
    needles: ["certificate", "tls", "ssl", "invalid peer certificate"],
    key: "error.tls",
    text: "Проблема с защищённым соединением. Проверьте дату/время на компьютере и антивирус.",
  },
  {
    // The launcher's HTTP client is libcurl; its error texts name it "curl".
    needles: ["ошибка соединения", "http client error", "curl", "error sending request"],
    key: "error.http",
    text: "Не удалось связаться с сервером. Проверьте интернет и попробуйте снова.",
  },
  {
    needles: ["подпись манифеста", "signature", "недействительна"],
    key: "error.signature",
    text: "Проверка подлинности файлов не прошла. Обновите лаунчер до последней версии.",
  },
  {
    needles: ["расшифровать", "decrypt", "ключ шифрования", "неверный ключ"],
    key: "error.decrypt",
    text: "Не удалось прочитать данные сервера. Обновите лаунчер до последней версии.",
  },
  {
    needles: ["hash mismatch", "хэш", "hash", "integrity", "целостност"],
    key: "error.hash",
    text: "Файл скачался с ошибкой. Попробуйте запустить снова, лаунчер докачает его заново.",
  },
  {
    needles: ["no space", "недостаточно места", "disk full", "not enough space"],
    key: "error.disk",
    text: "На диске недостаточно места. Освободите место и попробуйте снова.",
  },
  {
    needles: ["permission denied", "access is denied", "отказано в доступе", "os error 5"],
    key: "error.rights",
    text: "Недостаточно прав. Запустите лаунчер от имени администратора или проверьте антивирус.",
  },
  {
    needles: ["java"],
    key: "error.java",
    text: "Проблема с Java. Лаунчер попробует скачать её заново при следующем запуске.",
  },
  {
    needles: ["никнейм", "username", "имя"],
    key: "error.nick",
    text: "Проверьте никнейм: 3-16 символов, латиница, цифры и «_».",
  },
];

function rawText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // falls to the plain conversion
  }
  try {
    return String(value);
  } catch {
    return "";
  }
}

// A two-character backslash-and-"n" sequence becomes a line break.
export function withLineBreaks(text: string): string {
  return text.replace(/\\n/g, "\n");
}

const CYRILLIC = /[а-яё]/i;

export function humanizeError(value: unknown): string {
  const text = withLineBreaks(rawText(value)).trim();
  if (text === "") return lookupText("error.unknown", "Произошла неизвестная ошибка. Попробуйте ещё раз.");
  const lower = text.toLowerCase();
  for (const row of HUMANIZE_ROWS) {
    if (row.needles.some((n) => lower.includes(n.toLowerCase()))) return `${lookupText(row.key, row.text)}\n\n(${text})`;
  }
  if (CYRILLIC.test(text) && text.length < 160) return text;
  return `${lookupText("error.generic", "Произошла ошибка. Попробуйте ещё раз.")}\n\n(${text})`;
}
