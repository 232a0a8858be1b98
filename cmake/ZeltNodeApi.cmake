# Node-API headers (node-api-headers) and the C++ wrapper (node-addon-api) for
# the native module. Both come from npm (package.json at the repository root):
# they are header-only and match every Node.js with Node-API 8 or later,
# whichever way Node.js itself was installed. When they are missing and npm is
# present, configuring installs them (npm ci, without running our own install
# script).
set(ZELT_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)

function(zelt_find_node_api_headers)
  find_path(ZELT_NAPI_INCLUDE_DIR node_api.h
    PATHS ${ZELT_NODE_MODULES}/node-api-headers/include NO_DEFAULT_PATH NO_CACHE)
  find_path(ZELT_NODE_ADDON_API_DIR napi.h
    PATHS ${ZELT_NODE_MODULES}/node-addon-api NO_DEFAULT_PATH NO_CACHE)
  set(ZELT_NAPI_INCLUDE_DIR ${ZELT_NAPI_INCLUDE_DIR} PARENT_SCOPE)
  set(ZELT_NODE_ADDON_API_DIR ${ZELT_NODE_ADDON_API_DIR} PARENT_SCOPE)
endfunction()

zelt_find_node_api_headers()
if(NOT ZELT_NAPI_INCLUDE_DIR OR NOT ZELT_NODE_ADDON_API_DIR)
  find_program(ZELT_NPM npm)
  if(ZELT_NPM)
    message(STATUS "Installing the Node-API headers with npm")
    if(EXISTS ${PROJECT_SOURCE_DIR}/package-lock.json)
      set(npm_verb ci)
    else()
      set(npm_verb install)
    endif()
    execute_process(
      COMMAND ${ZELT_NPM} ${npm_verb} --ignore-scripts --no-audit --no-fund
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      RESULT_VARIABLE npm_result)
    if(NOT npm_result EQUAL 0)
      message(WARNING "npm ${npm_verb} failed (${npm_result})")
    endif()
    zelt_find_node_api_headers()
  endif()
endif()
if(NOT ZELT_NAPI_INCLUDE_DIR OR NOT ZELT_NODE_ADDON_API_DIR)
  message(FATAL_ERROR "Node-API headers not found: run scripts/setup-deps.sh (or `npm ci --ignore-scripts` "
                      "at the repository root), or configure with -DZELT_BUILD_BINDING=OFF")
endif()

# node-addon-api as an interface target: Node-API 8, no C++ exceptions.
add_library(zelt_node_addon_api INTERFACE)
target_include_directories(zelt_node_addon_api SYSTEM INTERFACE ${ZELT_NAPI_INCLUDE_DIR} ${ZELT_NODE_ADDON_API_DIR})
target_compile_definitions(zelt_node_addon_api INTERFACE NAPI_VERSION=8 NAPI_DISABLE_CPP_EXCEPTIONS
                           NODE_ADDON_API_DISABLE_DEPRECATED)
