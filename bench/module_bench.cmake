# Module rendering as fast as it goes, for module_bench.py.
add_executable(module_render_bench ${CMAKE_CURRENT_LIST_DIR}/module_render_bench.cpp)
target_link_libraries(module_render_bench PRIVATE vinylox_module_engine)
