# Settings of the build shared by the client, the configurator, the server
# and the tests. They are rendered into one generated header so that no
# shared text is spelled twice.

set(MIRABOLD_SCRAMBLE_PREFIX "Mb-scramble<prefix>42!" CACHE STRING
    "Text (22 printable ASCII characters) put before a stored password")
set(MIRABOLD_SCRAMBLE_SUFFIX "Mb-tail/suffix*2014#" CACHE STRING
    "Text (20 printable ASCII characters) put after a stored password")
set(MIRABOLD_SIGNING_TEMPLATE "mirabold/desktop/links:signature/uid:=%1/timestamp:=value:%2%3" CACHE STRING
    "Template (62 characters, placeholders %1 %2 %3) hashed into signed web links")
set(MIRABOLD_SIGNING_KEY "k7Rq-Mirabold-links-Zx93-Vt2L" CACHE STRING
    "Key (29 characters, no %) inserted for %3 of the signing template")
set(MIRABOLD_WEBSITE_URL "http://www.mirabold.com/" CACHE STRING
    "Public web site start address (ends with /)")
set(MIRABOLD_TOUCH_URL "http://www.mirabold.com/" CACHE STRING
    "Plain-HTTP address of the service's main host used as connection test")
set(MIRABOLD_DOWNLOAD_PAGE_URL "http://www.mirabold.com/download/" CACHE STRING
    "Web page from which a new client version is downloaded (the updater opens it)")

string(LENGTH "${MIRABOLD_SCRAMBLE_PREFIX}" _len)
if(NOT _len EQUAL 22)
    message(FATAL_ERROR "MIRABOLD_SCRAMBLE_PREFIX must be 22 characters long")
endif()
string(LENGTH "${MIRABOLD_SCRAMBLE_SUFFIX}" _len)
if(NOT _len EQUAL 20)
    message(FATAL_ERROR "MIRABOLD_SCRAMBLE_SUFFIX must be 20 characters long")
endif()
string(LENGTH "${MIRABOLD_SIGNING_TEMPLATE}" _len)
if(NOT _len EQUAL 62)
    message(FATAL_ERROR "MIRABOLD_SIGNING_TEMPLATE must be 62 characters long")
endif()
string(LENGTH "${MIRABOLD_SIGNING_KEY}" _len)
if(NOT _len EQUAL 29)
    message(FATAL_ERROR "MIRABOLD_SIGNING_KEY must be 29 characters long")
endif()

set(MIRABOLD_APP_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
set(MIRABOLD_BUILD_NUMBER "0.0")

configure_file(${CMAKE_SOURCE_DIR}/cmake/buildsettings.h.in
               ${CMAKE_BINARY_DIR}/generated/buildsettings.h @ONLY)

add_library(mirabold_buildsettings INTERFACE)
target_include_directories(mirabold_buildsettings INTERFACE ${CMAKE_BINARY_DIR}/generated)
