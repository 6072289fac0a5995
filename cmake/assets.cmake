# The embedded web content: the build writes desktop/dist/app-config.js from
# BRIMVALE_SERVICE_URL, BRIMVALE_ICON_URL, BRIMVALE_PHOTO_URL and the
# project's version, then tools/embed_assets compresses every file of
# desktop/dist into a generated source that goes into brimvale_core.
set(BRIMVALE_DIST_DIR ${CMAKE_SOURCE_DIR}/desktop/dist)

# Each address as a JavaScript string literal body: escape what would end it.
foreach(setting SERVICE ICON PHOTO)
  string(REPLACE "\\" "\\\\" BRIMVALE_${setting}_URL_JS "${BRIMVALE_${setting}_URL}")
  string(REPLACE "\"" "\\\"" BRIMVALE_${setting}_URL_JS "${BRIMVALE_${setting}_URL_JS}")
  string(REPLACE "<" "\\u003c" BRIMVALE_${setting}_URL_JS "${BRIMVALE_${setting}_URL_JS}")
endforeach()
# configure_file rewrites only when the text changes, so the table is rebuilt
# only when the address does.
configure_file(${CMAKE_CURRENT_LIST_DIR}/app-config.js.in ${BRIMVALE_DIST_DIR}/app-config.js @ONLY)

# The Figma paste's Zstandard decompressor is the npm package fzstd, copied
# into the web content here; the copy is generated and never committed.
set(BRIMVALE_FZSTD ${CMAKE_SOURCE_DIR}/node_modules/fzstd/esm/index.mjs)
if(NOT EXISTS ${BRIMVALE_FZSTD})
  message(FATAL_ERROR "node_modules/fzstd is missing: run scripts/setup first")
endif()
configure_file(${BRIMVALE_FZSTD} ${BRIMVALE_DIST_DIR}/assets/js/vendor/fzstd.js COPYONLY)

add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

# CONFIGURE_DEPENDS re-globs at every build, so an added file is embedded too.
file(GLOB_RECURSE BRIMVALE_DIST_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${BRIMVALE_DIST_DIR}/*)
list(FILTER BRIMVALE_DIST_FILES EXCLUDE REGEX "(/\\.[^/]*$)|(~$)|(\\.swp$)")
list(SORT BRIMVALE_DIST_FILES)

set(BRIMVALE_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)
add_custom_command(
  OUTPUT ${BRIMVALE_ASSET_SOURCE}
  COMMAND embed_assets ${BRIMVALE_ASSET_SOURCE} ${BRIMVALE_DIST_DIR} ${BRIMVALE_DIST_FILES}
  DEPENDS embed_assets ${BRIMVALE_DIST_FILES}
  COMMENT "Embedding desktop/dist"
  VERBATIM)

set(BRIMVALE_GENERATED_SOURCES ${BRIMVALE_ASSET_SOURCE})
