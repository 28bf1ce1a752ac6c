#pragma once
// Puts the real modules behind the launch's table of replaceable calls (main/launch_services).
// Start-up runs it once; tests that drive the launch keep the stand-ins or replace single slots.
namespace tarvelin {

void wire_launch_services();

}  // namespace tarvelin
