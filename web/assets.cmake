# The page build and its embedding: `npm ci` (when the lock file changed), `vite build` into
# the build folder, then tools/embed_assets turns the output into the generated asset table
# that is compiled into tarvelin_core.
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
  set(PAGE_MODULES_STAMP ${PAGE_SOURCE_DIR}/node_modules/.package-lock.json)
  file(GLOB_RECURSE PAGE_SOURCES CONFIGURE_DEPENDS
    ${PAGE_SOURCE_DIR}/src/* ${PAGE_SOURCE_DIR}/public/*)
  list(APPEND PAGE_SOURCES ${PAGE_SOURCE_DIR}/index.html ${PAGE_SOURCE_DIR}/vite.config.ts
    ${PAGE_SOURCE_DIR}/tsconfig.json ${PAGE_SOURCE_DIR}/package.json)

  add_custom_command(OUTPUT ${PAGE_MODULES_STAMP}
    COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${PAGE_SOURCE_DIR}
    DEPENDS ${PAGE_SOURCE_DIR}/package-lock.json
    COMMENT "Installing the page's packages (npm ci)"
    VERBATIM)
  add_custom_command(OUTPUT ${PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env TARVELIN_PAGE_OUT=${PAGE_DIST} ${NPM_EXECUTABLE} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
    WORKING_DIRECTORY ${PAGE_SOURCE_DIR}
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
