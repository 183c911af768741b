# The first tag search of a million songs, and ESC during it.
add_executable(tag_search_bench ${CMAKE_CURRENT_LIST_DIR}/tag_search_bench.cpp)
target_link_libraries(tag_search_bench PRIVATE vinylox_list_views)
