/*
 * Holds the launcher's built-in texts in one compile-time array and answers a key by binary search
 * over it. The search relies on the rows standing in byte order of their keys, and nothing here
 * checks that order, so a row put in the wrong place can make its own or other lookups come back
 * empty. Keys and texts are views of string literals, so whatever is handed out stays valid for
 * the whole process and lookups need neither allocation nor locking. Markers such as {error} pass
 * through untouched, to be filled outside this code.
 */
#include "launcher/uitext_defaults.hpp"

#include <algorithm>

namespace tarvelin {

namespace {

// Every key the launcher shows with its built-in text, sorted by key.
constexpr UiTextDefault kDefaults[] = {
    {"error.banned", "Доступ заблокирован"},
    {"error.gate_refused", "Сервер не выдал разрешение на вход: {reason}"},
    {"error.integrity_refused", "Запуск игры отклонён: обнаружена модификация сборки или сторонний ресурспак."},
    {"error.java_broken_offline", "Java повреждена, а сервер недоступен для переустановки"},
    {"error.java_download", "Не удалось загрузить Java"},
    {"error.java_missing", "Не удалось найти бинарник Java после распаковки"},
    {"error.java_unpack", "Ошибка распаковки Java: {error}"},
    {"error.java_version", "Java установлена, но вывод `java -version` не совпал с ожидаемым (Temurin-21.0.11+10)"},
    {"error.libraries", "Ошибка докачки библиотек: {error}"},
    {"error.maintenance", "Сервер сейчас закрыт на обслуживание. Подождите пару минут и попробуйте снова."},
    {"error.migrate", "Ошибка миграции v2 на v3: {error}"},
    {"error.no_index", "Сервер сборки недоступен, а игра ещё не установлена. Проверьте подключение к интернету."},
    {"error.relocating", "Дождитесь завершения переноса игровой папки"},
    {"error.spawn", "Не удалось запустить игру: {error}"},
    {"error.sync", "Ошибка синхронизации: {error}"},
    {"error.update_required", "Сервер больше не пускает эту версию лаунчера. Обновите лаунчер: кнопка обновления в настройках или новая версия с сайта."},
    {"folder.missing", "Папки ещё нет: игра не установлена"},
    {"gate.bad_hwid", "Не удалось определить идентификатор устройства"},
    {"gate.bad_nick", "Ник не соответствует требованиям сервера (3-16 символов, латиница, цифры, _)"},
    {"gate.error", "Сервер авторизации вернул ошибку"},
    {"gate.install_limit", "С этого адреса сегодня уже зарегистрировано много новых установок. Попробуйте завтра или напишите администрации"},
    {"gate.install_rejected", "Сервер не принял подпись этой установки лаунчера. Перезапустите лаунчер; если не поможет, напишите администрации"},
    {"gate.rate_limited", "Слишком много попыток входа. Подождите минуту и попробуйте снова"},
    {"gate.refused", "Сервер отклонил запрос авторизации"},
    {"gate.unreachable", "Сервер авторизации недоступен ({attempts} попытки): {error}"},
    {"launch.already_running", "Игра уже запущена. Закройте её, прежде чем запускать снова."},
    {"launch.blocked", "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера."},
    {"launch.emergency_no_index", "Аварийный запуск: сервер сборки недоступен, файлы не сверяются..."},
    {"launch.force_verify", "Проверка файлов по запросу сервера..."},
    {"launch.gate", "Авторизация на сервере..."},
    {"launch.gate_failed", "Не удалось авторизоваться: {reason}. Вход на сервер может быть отклонён"},
    {"launch.in_progress", "Запуск уже идёт, дождитесь его окончания."},
    {"launch.index", "Получение дерева файлов сервера..."},
    {"launch.index_cached", "Сервер сборки недоступен, запуск по проверенной копии..."},
    {"launch.java_check", "Проверка Java (Temurin 21)..."},
    {"launch.java_download", "Загрузка Java (Temurin 21.0.11)..."},
    {"launch.java_unpack", "Распаковка Java..."},
    {"launch.libraries", "Проверка ванильных библиотек..."},
    {"launch.migrate", "Миграция клиента v2 на v3..."},
    {"launch.migrate_done", "Миграция подготовлена, сверка с сервером..."},
    {"launch.migrate_hashes", "Построение локальной таблицы SHA-256..."},
    {"launch.migrate_java", "Удаление устаревшей Java (v2)..."},
    {"launch.prepare", "Подготовка запуска..."},
    {"launch.start", "Запуск Minecraft..."},
    {"launch.sync", "Синхронизация файлов..."},
    {"launch.sync_compare", "Сверка файлов с сервером..."},
    {"launch.update_apply", "Применение обновления..."},
    {"launch.update_download", "Скачивание обновления..."},
    {"launch.update_found", "Загрузка обновления лаунчера..."},
    {"launch.update_verify", "Проверка подписи обновления..."},
    {"launch.verify_hashes", "Пересчёт контрольных сумм всех файлов сборки..."},
    {"launch.verify_libraries", "Проверка ванильных библиотек..."},
    {"move.copy", "Копирование: {done} / {total} файлов"},
    {"move.empty", "Старая папка пуста, переносить нечего"},
    {"move.scan", "Подсчёт файлов..."},
    {"move.verify", "Проверка целостности: {done} / {total}"},
    {"nick.chars", "В нике допустимы только символы {chars}"},
    {"nick.length", "Ник должен быть длиной от {min} до {max} символов"},
    {"reset.done", "Файлы игры удалены и скачаны заново."},
    {"reset.done_kept", "Файлы игры удалены и скачаны заново. Посторонних файлов в папке не тронуто: {count}."},
    {"reset.game_running", "Закройте игру перед сбросом."},
    {"reset.root_refused", "Папка игры указана как корень диска ({dir}). Сброс отменён: в корне лежат и чужие файлы. Выберите отдельную папку в настройках и повторите."},
    {"update.bad_host", "Адрес обновления не из списка разрешённых, установка отменена"},
    {"update.bad_sig_host", "Адрес подписи обновления не из списка разрешённых"},
    {"update.bad_signature", "Подпись обновления не прошла проверку ({error}), установка отменена"},
    {"update.download_error", "Ошибка загрузки обновления: {error}"},
    {"update.in_progress", "Обновление уже устанавливается"},
    {"update.install_error", "Не удалось установить обновление: {error}"},
    {"update.latest", "Новее {version} версии нет"},
    {"update.no_asset", "В релизе на GitHub отсутствует файл для вашей ОС"},
    {"update.no_release", "Не удалось получить информацию о релизе с GitHub"},
    {"update.unsigned", "Обновление не подписано, установка отменена"},
    {"verify.game_running", "Закройте игру: файлы запущенной сборки проверять нельзя."},
    {"verify.no_index", "Сервер сборки сейчас недоступен, сверять не с чем. Проверьте интернет и повторите."},
};

}  // namespace

// Hands out a view of the constant array itself, not a copy, so callers may keep the span or views
// taken from it for as long as the process runs. The rows come in key order, which a caller can
// rely on when it merges or compares them with another sorted list.
std::span<const UiTextDefault> ui_text_defaults() { return kDefaults; }

// Finds the key by halving the sorted table and then confirming an exact match. Matching is
// case-sensitive and byte for byte, so "Error.banned" finds nothing although "error.banned" is a
// row. Each row has a non-empty text, so an empty answer can only mean that the key is not in the
// table; a row added with an empty text would take that distinction away.
std::string_view ui_text_default(std::string_view key) {
  // Yields the first row whose key is not less than the one asked for, which is the match if there
  // is one and otherwise the place where it would stand. The comparison goes by character code,
  // where '_' comes before the lowercase letters: "launch.in_progress" therefore stands before
  // "launch.index", and "update.bad_sig_host" before "update.bad_signature". A new row has to
  // follow the same order. If a key stood twice, the first row would answer.
  auto found = std::lower_bound(std::begin(kDefaults), std::end(kDefaults), key,
                                [](const UiTextDefault& entry, std::string_view k) { return entry.key < k; });
  // The end test must come first, because a key greater than the last row, such as "zzz", leaves
  // nothing to dereference. The second test rejects a near miss: "launch.gate_open" lands on
  // "launch.in_progress", whose key differs, so the answer is empty. An empty key lands on the
  // first row, "error.banned", and is rejected the same way.
  if (found == std::end(kDefaults) || found->key != key) return {};
  // The text comes back exactly as written in the table: "nick.length" still carries {min} and
  // {max}. The view stays valid after the caller's key is gone, since it points at the literal.
  return found->text;
}

}  // namespace tarvelin
