#include "core/log.hpp"

namespace tarvelin::log {
void start(const StartOptions&) {}
bool enabled(Level, std::string_view) noexcept { return false; }
void record(Level, std::string_view, std::string_view) noexcept {}
ScopedCapture::ScopedCapture(Sink) {}
ScopedCapture::~ScopedCapture() {}
}  // namespace tarvelin::log
