# Checks a product file as configure does, without configuring:
#   cmake -DPRODUCT_FILE=path/to/product.json -P cmake/check_product.cmake
# Prints one line per fault and exits non-zero, or prints the values it read.
cmake_minimum_required(VERSION 3.25)
get_filename_component(repository "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/Product.cmake")
if(NOT PRODUCT_FILE)
  set(PRODUCT_FILE "${repository}/product.json")
endif()
halverd_read_product("${PRODUCT_FILE}" P REPOSITORY "${repository}")
foreach(value NAME IDENTIFIER EXECUTABLE_NAME PACKAGE_NAME VERSION LOG_LEVEL DASHBOARD_ORIGIN
              PARENT_ORIGIN SIGNIN_ORIGIN ICON UPDATER_PUBLIC_KEY EXTRA_CA_FILE)
  message(NOTICE "${value}=${P_${value}}")
endforeach()
