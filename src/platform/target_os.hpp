#pragma once
// Which operating system this build runs on, for the few places where a maker's document
// gives one entry per system (the Java runtime archive). Pure; any thread.
namespace tarvelin::platform {

enum class TargetOs { Windows, Linux, Macos };

TargetOs target_os() noexcept;

}  // namespace tarvelin::platform
