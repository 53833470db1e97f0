# Builds the page with Vite into ${CMAKE_BINARY_DIR}/ui-dist and turns the
# output into C++ data (Brotli bytes, content types, the bundle's script hash).
set(ZOLAN_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(ZOLAN_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(ZOLAN_ASSETS_CPP ${ZOLAN_GEN_DIR}/embedded_assets.gen.cpp)

file(GLOB_RECURSE ZOLAN_UI_SOURCES CONFIGURE_DEPENDS
  ${ZOLAN_UI_DIR}/src/*.ts ${ZOLAN_UI_DIR}/src/*.tsx ${ZOLAN_UI_DIR}/src/*.css
  ${ZOLAN_UI_DIR}/public/*)
list(FILTER ZOLAN_UI_SOURCES EXCLUDE REGEX "\\.test\\.(ts|tsx)$")
set(ZOLAN_UI_INPUTS ${ZOLAN_UI_SOURCES}
  ${ZOLAN_UI_DIR}/index.html ${ZOLAN_UI_DIR}/vite.config.ts ${ZOLAN_UI_DIR}/package.json
  ${ZOLAN_UI_DIR}/tailwind.config.js ${ZOLAN_UI_DIR}/postcss.config.js ${ZOLAN_UI_DIR}/tsconfig.json)

add_custom_command(
  OUTPUT ${ZOLAN_UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZOLAN_UI_DIST}
  COMMAND ${CMAKE_COMMAND} -E env ZOLAN_CONFIG=${ZOLAN_RESOLVED_CONFIG}
          ${NODE} ${ZOLAN_UI_DIR}/node_modules/vite/bin/vite.js build
          --config ${ZOLAN_UI_DIR}/vite.config.ts --outDir ${ZOLAN_UI_DIST} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${ZOLAN_UI_DIR}
  DEPENDS ${ZOLAN_UI_INPUTS} ${ZOLAN_RESOLVED_CONFIG}
  COMMENT "Building the page (vite)"
  VERBATIM)

add_custom_command(
  OUTPUT ${ZOLAN_ASSETS_CPP}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/scripts/embed-assets.mjs ${ZOLAN_UI_DIST} ${ZOLAN_ASSETS_CPP}
          ${CMAKE_SOURCE_DIR}/icons/32x32.png
  DEPENDS ${ZOLAN_UI_DIST}/index.html ${CMAKE_SOURCE_DIR}/scripts/embed-assets.mjs ${CMAKE_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the page"
  VERBATIM)
add_custom_target(zolan_page DEPENDS ${ZOLAN_ASSETS_CPP})
