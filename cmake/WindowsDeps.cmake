# The libraries of the Windows build: Debian's header-only libraries through a folder that
# shows only them (the Linux /usr/include must never reach the MinGW compiler), zlib from
# Debian's MinGW package, and OpenSSL and MariaDB Connector/C as static libraries that
# scripts/windows builds from Debian's sources (ORVANE_OPENSSL_ROOT, ORVANE_MARIADB_ROOT).
enable_language(RC)
# windres reads .rc files as UTF-8 with this code page.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

set(ORVANE_OPENSSL_ROOT "" CACHE PATH "OpenSSL built for Windows (install prefix)")
set(ORVANE_MARIADB_ROOT "" CACHE PATH "MariaDB Connector/C built for Windows (install prefix)")
if(NOT ORVANE_OPENSSL_ROOT OR NOT ORVANE_MARIADB_ROOT)
  message(FATAL_ERROR "The Windows build needs ORVANE_OPENSSL_ROOT and ORVANE_MARIADB_ROOT: "
                      "build it with scripts/windows")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANE_OPENSSL_ROOT} ${ORVANE_MARIADB_ROOT})

set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(dir boost rapidjson CLI fmt gtest gmock benchmark)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${_host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
foreach(lib boost rapidjson CLI fmt)
  if(NOT EXISTS ${_host_headers}/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-deps")
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_host_headers})
# Windows 10 and later; Asio's sockets need Winsock.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_host_headers})
set(RAPIDJSON_INCLUDE_DIRS ${_host_headers})

set(ZLIB_USE_STATIC_LIBS ON)
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
# What the static libcrypto calls in Windows: sockets, the system's random source, certificates.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ws2_32 crypt32 bcrypt user32 advapi32)

# Not cached: scripts/windows names another folder when the library is built another way.
find_path(ORVANE_MARIADB_INCLUDE mysql.h PATHS ${ORVANE_MARIADB_ROOT}/include/mariadb
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
find_library(ORVANE_MARIADB_LIBRARY NAMES libmariadbclient.a PATHS ${ORVANE_MARIADB_ROOT}/lib/mariadb
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
# An imported library, so that the link puts what it calls after it: OpenSSL (TLS and the RSA
# sign-in), and in Windows sockets, SSPI, the registry.
add_library(orvane_mariadb_client STATIC IMPORTED)
set_target_properties(orvane_mariadb_client PROPERTIES IMPORTED_LOCATION ${ORVANE_MARIADB_LIBRARY})
target_link_libraries(orvane_mariadb_client INTERFACE OpenSSL::SSL OpenSSL::Crypto
                      ws2_32 secur32 crypt32 bcrypt shlwapi advapi32)
add_library(orvane_mariadb INTERFACE)
target_include_directories(orvane_mariadb SYSTEM INTERFACE ${ORVANE_MARIADB_INCLUDE})
target_link_libraries(orvane_mariadb INTERFACE orvane_mariadb_client)

# One program that needs only Windows' own DLLs: the C++ runtime and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# MinGW declares localtime_r only when asked for the POSIX thread-safe functions.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L UNICODE _UNICODE)
