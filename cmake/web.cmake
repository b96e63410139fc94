# The web interface is built with Vite into web/dist, which the shell embeds. The build-time settings
# reach it as Vite environment variables, from the same cache values the native side uses. npm and
# node are found at build time through scripts/node-env.sh, which puts the checkout's own Node.js
# (tools/node, when install-deps.sh brought one) first, as the scripts do.
set(TOLMIRA_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TOLMIRA_NODE_ENV bash ${PROJECT_SOURCE_DIR}/scripts/node-env.sh)
execute_process(COMMAND ${TOLMIRA_NODE_ENV} npm --version RESULT_VARIABLE tolmira_npm_status
                OUTPUT_QUIET ERROR_QUIET)
if(NOT tolmira_npm_status EQUAL 0)
  message(FATAL_ERROR "npm is needed to build the web interface; run scripts/install-deps.sh")
endif()

file(GLOB_RECURSE tolmira_web_sources CONFIGURE_DEPENDS
     ${TOLMIRA_WEB_DIR}/shell/* ${TOLMIRA_WEB_DIR}/studio/* ${TOLMIRA_WEB_DIR}/library/*
     ${TOLMIRA_WEB_DIR}/posting/* ${TOLMIRA_WEB_DIR}/templates/* ${TOLMIRA_WEB_DIR}/script/*
     ${TOLMIRA_WEB_DIR}/accounts/* ${TOLMIRA_WEB_DIR}/workspace/*
     ${TOLMIRA_WEB_DIR}/public/*)
list(FILTER tolmira_web_sources EXCLUDE REGEX "\\.test\\.tsx?$")
set(tolmira_web_stamp ${CMAKE_BINARY_DIR}/web_dist.stamp)
add_custom_command(
  OUTPUT ${tolmira_web_stamp}
  COMMAND ${CMAKE_COMMAND} -E env
          VITE_TEMPLATE_API_URL=${TOLMIRA_CENTRAL_API_ORIGIN}
          VITE_MAIN_WORKSPACE=${TOLMIRA_MAIN_WORKSPACE}
          VITE_APP_VERSION=${PROJECT_VERSION}
          ${TOLMIRA_NODE_ENV} npm run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${tolmira_web_stamp}
  WORKING_DIRECTORY ${TOLMIRA_WEB_DIR}
  DEPENDS ${tolmira_web_sources} ${TOLMIRA_WEB_DIR}/package.json ${TOLMIRA_WEB_DIR}/vite.config.ts
  COMMENT "Building the web interface"
  VERBATIM)
add_custom_target(web_dist DEPENDS ${tolmira_web_stamp})
