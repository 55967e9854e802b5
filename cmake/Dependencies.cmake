# Third-party packages that more than one module links. A module that alone needs a
# library finds it in its own CMakeLists.txt.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# Asio with C++20 coroutines, header-only; one definition set for every target.
add_library(ParlixAsio INTERFACE)
target_link_libraries(ParlixAsio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(ParlixAsio INTERFACE BOOST_ASIO_NO_DEPRECATED)

pkg_check_modules(OPENCC REQUIRED IMPORTED_TARGET opencc)
