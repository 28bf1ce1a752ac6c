#pragma once
// Command bodies of the live document: `get_live`, `refresh_live`, `fetch_remote_settings`
// and `fetch_ui_text`.
namespace tarvelin {

void register_live_commands();

}  // namespace tarvelin
