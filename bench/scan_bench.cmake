# The drive scan against find over the same generated tree, and the list views over its songs.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE vinylox_list_views)
