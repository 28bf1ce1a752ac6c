/*
 * Looks a key up in a small constant table, front to back, and fills named slots in the text it
 * finds. An unknown key comes back as its own text, so a lookup has no failure to handle, and the
 * formatting call builds on that same result.
 */
#include "main/local_texts.hpp"

#include <array>

namespace tarvelin {

namespace {

struct KeyedText {
  std::string_view key;
  std::string_view text;
};

constexpr std::array kTexts{
    KeyedText{"launch.update_download", "Скачивание обновления..."},
    KeyedText{"launch.update_verify", "Проверка подписи обновления..."},
    KeyedText{"launch.update_apply", "Применение обновления..."},
    KeyedText{"update.no_release", "Не удалось получить информацию о релизе с GitHub"},
    KeyedText{"update.latest", "Новее {version} версии нет"},
    KeyedText{"update.no_asset", "В релизе на GitHub отсутствует файл для вашей ОС"},
    KeyedText{"update.bad_host", "Адрес обновления не из списка разрешённых, установка отменена"},
    KeyedText{"update.unsigned", "Обновление не подписано, установка отменена"},
    KeyedText{"update.bad_sig_host", "Адрес подписи обновления не из списка разрешённых"},
    KeyedText{"update.download_error", "Ошибка загрузки обновления: {error}"},
    KeyedText{"update.bad_signature", "Подпись обновления не прошла проверку ({error}), установка отменена"},
    KeyedText{"update.install_error", "Не удалось установить обновление: {error}"},
    KeyedText{"update.in_progress", "Обновление уже устанавливается"},
    KeyedText{"folder.missing", "Папки ещё нет: игра не установлена"},
};

}  // namespace

std::string local_ui_text(std::string_view key) {
  for (const auto& t : kTexts) {
    if (t.key == key) return std::string(t.text);
  }
  return std::string(key);
}

std::string local_ui_text_fmt(std::string_view key,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out = local_ui_text(key);
  for (const auto& [name, value] : values) {
    // For the name "version" the slot is "{version}", and the value "2.1" turns "Новее {version}
    // версии нет" into "Новее 2.1 версии нет". Pairs are applied in order, so a later pair also
    // sees text put in by an earlier one.
    const std::string slot = "{" + std::string(name) + "}";
    std::string replaced;
    std::size_t from = 0;
    // The search resumes behind the slot in the old text and the output goes to a second string,
    // so a value that contains its own slot cannot loop endlessly.
    for (std::size_t at; (at = out.find(slot, from)) != std::string::npos; from = at + slot.size()) {
      replaced.append(out, from, at - from);
      replaced.append(value);
    }
    replaced.append(out, from);
    out = std::move(replaced);
  }
  return out;
}

}  // namespace tarvelin
