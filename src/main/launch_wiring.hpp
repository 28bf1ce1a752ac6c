#pragma once
// Puts the real modules behind the launch's table of replaceable calls (main/launch_services).
// Start-up runs it once. Tests of the pipeline's own logic keep the stand-ins or replace single
// slots; the wiring itself is tested by running whole launches through it.
namespace tarvelin {

void wire_launch_services();

}  // namespace tarvelin
