# Every outside library comes from Debian packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# Reads page JSON (support/json_parse.cpp): iterative, in place, several times faster.
pkg_check_modules(RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
find_package(fmt 9 REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# At scale factors above 1 the GTK backend asks the X server for positions GDK would round.
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(WEBKITGTK_WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
# libcurl and OpenSSL: headers at build time, the libraries loaded when the updater needs them.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# The HTTP client adds an extra trusted CA to the TLS context libcurl builds with OpenSSL.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# Checks the website data stores the network layer keeps in SQLite before it opens them.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

# Standalone Asio is header-only.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

# libsoup's gmodule dependency adds --export-dynamic, which puts every symbol of an executable in
# its dynamic symbol table for g_module_open(NULL) lookups that nothing here makes. The loader then
# has thousands more names to map and search at every start.
foreach(target PkgConfig::WEBKITGTK PkgConfig::WEBKITGTK_WEBEXT)
  get_target_property(link_options ${target} INTERFACE_LINK_OPTIONS)
  if(link_options)
    list(REMOVE_ITEM link_options "-Wl,--export-dynamic")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_OPTIONS "${link_options}")
  endif()
endforeach()
