#pragma once
// The two HTTP clients the launcher talks through: one for the maker's API and auth
// services (every request carries the launcher access header), one tuned for long
// downloads. The API client follows redirects only on the origin it was sent to, so the
// access header and request signatures stay with their host. Every call builds a new client
// with its own connection pool; the caller keeps it for one operation and may share copies of
// it between tasks. The access token comes from the build settings and is never logged.
#include <chrono>

#include "core/http.hpp"
#include "core/result.hpp"

namespace tarvelin::utils {

// The settings the builders use, apart so they can be checked on their own.
http::ClientSettings api_client_settings();
http::ClientSettings download_client_settings();

// Settings of a client that reads the maker's published documents (news, notice, top
// players): User-Agent "Tarvelin Launcher", 5 s to connect and `total` for a whole request.
http::ClientSettings document_client_settings(std::chrono::seconds total);

// Fails with "Не удалось создать HTTP клиент: {e}".
Result<http::Client> build_api_client();
// Fails with "Не удалось создать download клиент: {e}".
Result<http::Client> build_download_client();

}  // namespace tarvelin::utils
