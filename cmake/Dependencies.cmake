# Every dependency comes from the distribution's packages (scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)
find_package(pugixml REQUIRED)

# SOCI ships no CMake package on Debian; locate its pieces by hand.
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
foreach(part core sqlite3 postgresql odbc)
  find_library(SOCI_${part}_LIBRARY soci_${part} REQUIRED)
endforeach()
find_package(PkgConfig REQUIRED)
pkg_check_modules(PQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)

add_library(soci INTERFACE)
target_include_directories(soci SYSTEM INTERFACE ${SOCI_INCLUDE_DIR} ${PQ_INCLUDE_DIRS})
target_link_libraries(soci INTERFACE
  ${SOCI_core_LIBRARY} ${SOCI_sqlite3_LIBRARY} ${SOCI_postgresql_LIBRARY} ${SOCI_odbc_LIBRARY}
  PkgConfig::PQ PkgConfig::SQLITE3 PkgConfig::ODBC ${CMAKE_DL_LIBS} Threads::Threads)

if(DRV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DRV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(DRV_BUILD_GUI)
  # Required, not optional: a build that silently leaves the window out would ship without it.
  # Configure with -DDRV_BUILD_GUI=OFF on a machine without Qt 6.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  if(DRV_BUILD_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
  endif()
endif()
