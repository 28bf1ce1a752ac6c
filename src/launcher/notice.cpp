/*
 * Tries the network first and falls back to compiled-in text: build a client, take a body from the
 * mirrors, read it strictly into the record. A failure at any of these three steps logs a warning
 * and returns the built-in notice, so the command handler needs no error branch. Nothing is kept
 * between calls, so each request runs the whole path again. The acceptance marker is a separate
 * path that shares no state with the fetch, and its functions do return errors.
 */
#include "launcher/notice.hpp"

#include <chrono>

#include "core/build_settings.hpp"
#include "core/command_registry.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "utils/http_clients.hpp"
#include "utils/mirrors.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::notice";
constexpr std::string_view kNoticePath = "/GDPR.json";

// "A, B": the administrators as the fifth rule names them.
std::string admin_names() {
  std::string out;
  // The separator is added only once `out` holds text, so one name stands without a comma and an
  // empty list gives an empty string.
  for (const auto& name : build_settings().notice_admins) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

NoticeUi default_notice_ui() { return NoticeUi{}; }

SecurityNotice builtin_security_notice() {
  SecurityNotice n;
  // The fallback leaves the start-up window off, so a failed fetch does not by itself bring the
  // window up.
  n.enabled = false;
  n.version = 2;
  n.title = "Уведомление и соглашения";
  n.rules.title = "Согласие с условиями использования";
  n.rules.subtitle = "На сервере запрещено:";
  // The numbers are part of the texts, so inserting or removing a rule means renumbering the rest
  // by hand. The list is put together at run time because the fifth entry takes its names from the
  // build settings.
  n.rules.items = {
      "1. Использование сторонних лаунчеров для доступа к серверу.",
      "2. Гриферство в любом виде, а также создание механизмов, снижающих TPS сервера.",
      "3. Использование любых игровых багов и уязвимостей в свою пользу.",
      "4. ЛЮБЫЕ проявления вредоносного поведения в чатах проекта.",
      cat("\u26A0\uFE0F Администрация в лице ", admin_names(),
          ", разработчиков и модераторов вправе ограничить доступ к серверу в любой момент без объяснения причин."),
      "\u26A0\uFE0F Выданные наказания пояснению или обжалованию не подлежат.",
  };
  n.privacy.title = "Условия обработки персональных данных";
  n.privacy.paragraphs = {
      "В целях защиты игрового сообщества лаунчер собирает техническую информацию ПК.",
      "Данные используются для блокировки повторного входа заблокированных игроков и использования сторонних "
      "клиентов.",
      "Администратором данных выступает частное лицо. Обработка и хранение осуществляются в соответствии с "
      "требованиями законодательства Европейского Союза.",
  };
  n.support.text = "В случае возникновения проблем или ошибок, пожалуйста, обращайтесь в канал баг-репортов:";
  n.support.url = build_settings().bug_report_invite;
  n.ui = default_notice_ui();
  return n;
}

std::vector<std::string> notice_mirrors() {
  // The order is the order of preference, and both addresses come from the same path constant, so
  // the two hosts must keep the document under the same name.
  return {utils::raw_content_url(kNoticePath), utils::download_host_url(kNoticePath)};
}

SecurityNotice fetch_security_notice() {
  auto client = http::Client::create(utils::document_client_settings(std::chrono::seconds(600)));
  if (!client) {
    log::warn(kTarget, cat("[Notice] HTTP клиент недоступен (Не удалось создать HTTP клиент: ", client.error(),
                           "), встроенный текст"));
    return builtin_security_notice();
  }
  auto fetched = utils::fetch_text_from_mirrors(*client, notice_mirrors(), utils::mirror_stamp());
  if (!fetched) {
    log::warn(kTarget, "[Notice] Зеркала недоступны, показываем встроенный текст");
    return builtin_security_notice();
  }
  // Parsing comes after the mirror has been chosen, so a body that cannot be read leads straight
  // to the built-in text and the other mirror is not asked again.
  auto notice = json::read<SecurityNotice>(fetched->body);
  if (!notice) {
    log::warn(kTarget, cat("[Notice] Некорректный GDPR.json с ", fetched->mirror_url, ": ", notice.error()));
    return builtin_security_notice();
  }
  log::info(kTarget, cat("[Notice] Текст уведомления загружен с ", fetched->mirror_url,
                         " · окно при запуске: ", notice->enabled ? "показывается" : "выключено"));
  // The log line above must stay before this move, as it still reads `notice->enabled`. Without
  // the move the whole record would be copied, since `*notice` is an lvalue.
  return std::move(*notice);
}

Result<std::filesystem::path> notice_marker_path() {
  auto dir = app_config_dir();
  if (!dir) return fail(dir.error());
  return *dir / ".notice_accepted";
}

Status write_notice_marker() {
  auto path = notice_marker_path();
  if (!path) return fail(path.error());
  // A direct write is enough: only the file's existence counts, so even a write cut short after
  // creation leaves a valid marker.
  return files::write_file_direct(*path, "1");
}

void register_notice_commands() {
  register_command("fetch_security_notice", [](const CommandArgs&) -> Result<CommandAnswer> {
    return json::to_ordered_nlohmann_as(fetch_security_notice());
  });
}

}  // namespace tarvelin
