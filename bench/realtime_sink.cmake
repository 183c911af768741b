# A sound device that keeps a sound card's time, for the latency figures of mp3_bench.py.
add_library(realtime_sink MODULE ${CMAKE_CURRENT_LIST_DIR}/realtime_sink.cpp)
# PIC: ALSA's plugin macros then export the symbols a plugin loaded at run time has.
target_compile_definitions(realtime_sink PRIVATE PIC)
target_link_libraries(realtime_sink PRIVATE PkgConfig::ALSA)
