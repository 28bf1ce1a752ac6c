# The page build and its embedding: `npm ci` (when the lock file changed), `vite build` into
# the build folder, then tools/embed_assets turns the output into the generated asset table
# that is compiled into tarvelin_core.
#
# The page is installed and built in a work folder of the build folder (PAGE_WORK_DIR), a copy
# of web/ with node_modules of its own: two build folders of one checkout building at once
# would otherwise reinstall web/node_modules under each other's vite, tsc and unit tests. A
# type error is therefore reported at its path in the copy; the file is the one of the same
# name under web/.
set(TARVELIN_PAGE_DIST "" CACHE PATH "Use this already built page folder instead of building web/")

set(PAGE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web)
set(PAGE_BUILD_DIR ${PROJECT_BINARY_DIR}/page)
set(PAGE_TABLE_CPP ${PROJECT_BINARY_DIR}/generated/page_assets.cpp)

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

if(TARVELIN_PAGE_DIST)
  set(PAGE_DIST ${TARVELIN_PAGE_DIST})
  file(GLOB_RECURSE PAGE_OUTPUT_FILES CONFIGURE_DEPENDS ${PAGE_DIST}/*)
  set(PAGE_STAMP ${PAGE_OUTPUT_FILES})
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(PAGE_DIST ${PAGE_BUILD_DIR}/dist)
  set(PAGE_STAMP ${PAGE_BUILD_DIR}/built.stamp)
  set(PAGE_WORK_DIR ${PAGE_BUILD_DIR}/work)
  set(PAGE_MODULES_STAMP ${PAGE_WORK_DIR}/node_modules/.package-lock.json)
  # The page's unit tests and the tools they and the build run are copied with the sources.
  set(PAGE_COPIED_FOLDERS src public tools tests)
  set(PAGE_COPIED_FILES index.html vite.config.ts tsconfig.json)
  set(PAGE_SOURCES "")
  foreach(d IN LISTS PAGE_COPIED_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PAGE_SOURCE_DIR}/${d}/*)
    list(APPEND PAGE_SOURCES ${found})
  endforeach()
  set(copy_sources "")
  foreach(d IN LISTS PAGE_COPIED_FOLDERS)
    list(APPEND copy_sources
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${PAGE_WORK_DIR}/${d}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${PAGE_SOURCE_DIR}/${d} ${PAGE_WORK_DIR}/${d})
  endforeach()
  foreach(f IN LISTS PAGE_COPIED_FILES)
    list(APPEND PAGE_SOURCES ${PAGE_SOURCE_DIR}/${f})
    list(APPEND copy_sources COMMAND ${CMAKE_COMMAND} -E copy ${PAGE_SOURCE_DIR}/${f} ${PAGE_WORK_DIR}/${f})
  endforeach()

  file(MAKE_DIRECTORY ${PAGE_WORK_DIR})
  add_custom_command(OUTPUT ${PAGE_MODULES_STAMP}
    COMMAND ${CMAKE_COMMAND} -E copy ${PAGE_SOURCE_DIR}/package.json ${PAGE_SOURCE_DIR}/package-lock.json ${PAGE_WORK_DIR}
    COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${PAGE_WORK_DIR}
    DEPENDS ${PAGE_SOURCE_DIR}/package.json ${PAGE_SOURCE_DIR}/package-lock.json
    COMMENT "Installing the page's packages (npm ci)"
    VERBATIM)
  add_custom_command(OUTPUT ${PAGE_STAMP}
    ${copy_sources}
    COMMAND ${CMAKE_COMMAND} -E env TARVELIN_PAGE_OUT=${PAGE_DIST} ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
    WORKING_DIRECTORY ${PAGE_WORK_DIR}
    DEPENDS ${PAGE_MODULES_STAMP} ${PAGE_SOURCES}
    COMMENT "Building the page (vite)"
    VERBATIM)
endif()

# The window icon, decoded at build time into raw 32x32 RGBA.
find_program(CONVERT_EXECUTABLE convert REQUIRED)
set(WINDOW_ICON_RGBA ${PROJECT_BINARY_DIR}/generated/window_icon.rgba)
add_custom_command(OUTPUT ${WINDOW_ICON_RGBA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${CONVERT_EXECUTABLE} ${PROJECT_SOURCE_DIR}/icons/32x32.png -depth 8 rgba:${WINDOW_ICON_RGBA}
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Decoding the window icon"
  VERBATIM)

add_custom_command(OUTPUT ${PAGE_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:embed_assets> ${PAGE_DIST} ${WINDOW_ICON_RGBA} ${PAGE_TABLE_CPP}
  DEPENDS embed_assets ${PAGE_STAMP} ${WINDOW_ICON_RGBA}
  COMMENT "Embedding the page"
  VERBATIM)
add_custom_target(page_assets DEPENDS ${PAGE_TABLE_CPP})

target_sources(tarvelin_core PRIVATE ${PAGE_TABLE_CPP})
add_dependencies(tarvelin_core page_assets)
