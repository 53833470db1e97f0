# Resolves config/app.json (with the build's URL overrides) once, into
# ${ZOLAN_GEN_DIR}/app.resolved.json, and generates the C++ constants from it.
set(ZOLAN_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZOLAN_GEN_DIR})
set(ZOLAN_RESOLVED_CONFIG ${ZOLAN_GEN_DIR}/app.resolved.json)
set(ZOLAN_CONFIG_HEADER ${ZOLAN_GEN_DIR}/zolan_config.gen.h)

add_custom_command(
  OUTPUT ${ZOLAN_RESOLVED_CONFIG} ${ZOLAN_CONFIG_HEADER}
  COMMAND ${CMAKE_COMMAND} -E env
          ZOLAN_BACKEND_URL=${ZOLAN_BACKEND_URL}
          ZOLAN_WEB_SITE_URL=${ZOLAN_WEB_SITE_URL}
          ZOLAN_REPO_URL=${ZOLAN_REPO_URL}
          ${NODE} ${CMAKE_SOURCE_DIR}/scripts/gen-config.mjs
          ${CMAKE_SOURCE_DIR}/config/app.json ${ZOLAN_RESOLVED_CONFIG} ${ZOLAN_CONFIG_HEADER}
  DEPENDS ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/scripts/gen-config.mjs
          ${CMAKE_SOURCE_DIR}/scripts/config-lib.mjs
  COMMENT "Resolving config/app.json"
  VERBATIM)
add_custom_target(zolan_config DEPENDS ${ZOLAN_RESOLVED_CONFIG} ${ZOLAN_CONFIG_HEADER})

add_library(zolan_config_headers INTERFACE)
target_include_directories(zolan_config_headers INTERFACE ${ZOLAN_GEN_DIR})
add_dependencies(zolan_config_headers zolan_config)
