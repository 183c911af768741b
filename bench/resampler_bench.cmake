# The MPEG stream's resampler beside sox and libsamplerate on the same tones.
# It measures with the test support library, which only builds with the tests.
if(VINYLOX_TESTS)
  add_executable(resampler_bench ${CMAKE_CURRENT_LIST_DIR}/resampler_bench.cpp)
  target_link_libraries(resampler_bench PRIVATE vinylox_mpeg_engine vinylox_test_support ${CMAKE_DL_LIBS})
endif()
