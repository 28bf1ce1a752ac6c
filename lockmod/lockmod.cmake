# The lock mod: its Java sources compiled with the JDK against the compile-only stand-ins
# (class version 61, which the game's Java 21 loads), packed with its manifest and mod
# descriptor into a jar with fixed entry times, and embedded into tarvelin_core as bytes.
find_program(JAVAC_EXECUTABLE javac REQUIRED)
find_program(JAR_EXECUTABLE jar REQUIRED)

set(LOCKMOD_DIR ${PROJECT_SOURCE_DIR}/lockmod)
set(LOCKMOD_BUILD ${PROJECT_BINARY_DIR}/lockmod)
set(LOCKMOD_JAR ${LOCKMOD_BUILD}/tarvelin_lock.jar)
set(LOCKMOD_CPP ${PROJECT_BINARY_DIR}/generated/lock_jar.cpp)

file(GLOB_RECURSE LOCKMOD_SOURCES CONFIGURE_DEPENDS ${LOCKMOD_DIR}/src/*.java)
file(GLOB_RECURSE LOCKMOD_STANDINS CONFIGURE_DEPENDS ${LOCKMOD_DIR}/standins/*.java)

add_custom_command(OUTPUT ${LOCKMOD_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LOCKMOD_BUILD}/standins ${LOCKMOD_BUILD}/classes
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LOCKMOD_BUILD}/standins ${LOCKMOD_BUILD}/classes
  COMMAND ${JAVAC_EXECUTABLE} --release 17 -nowarn -d ${LOCKMOD_BUILD}/standins ${LOCKMOD_STANDINS}
  COMMAND ${JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -cp ${LOCKMOD_BUILD}/standins
          -d ${LOCKMOD_BUILD}/classes ${LOCKMOD_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${LOCKMOD_JAR}
  COMMAND ${JAR_EXECUTABLE} --create --date=2026-01-01T00:00:00Z --file ${LOCKMOD_JAR}
          --manifest ${LOCKMOD_DIR}/resources/META-INF/MANIFEST.MF
          -C ${LOCKMOD_BUILD}/classes .
          -C ${LOCKMOD_DIR}/resources META-INF/neoforge.mods.toml
  DEPENDS ${LOCKMOD_SOURCES} ${LOCKMOD_STANDINS}
          ${LOCKMOD_DIR}/resources/META-INF/MANIFEST.MF ${LOCKMOD_DIR}/resources/META-INF/neoforge.mods.toml
  COMMENT "Building the lock mod"
  VERBATIM)

add_custom_command(OUTPUT ${LOCKMOD_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${LOCKMOD_JAR} -DOUTPUT=${LOCKMOD_CPP} -P ${LOCKMOD_DIR}/embed_jar.cmake
  DEPENDS ${LOCKMOD_JAR} ${LOCKMOD_DIR}/embed_jar.cmake
  COMMENT "Embedding the lock mod"
  VERBATIM)
add_custom_target(lock_jar DEPENDS ${LOCKMOD_CPP})

target_sources(tarvelin_core PRIVATE ${LOCKMOD_CPP})
add_dependencies(tarvelin_core lock_jar)
