# The sample web (pages and servers) on the loopback test web, and the `sample_web` program
# that scripts/sample-web starts. Included by the tests and the benchmarks that use it.
if(NOT TARGET quill_sample_web)
  file(GLOB sample_web_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
  list(FILTER sample_web_sources EXCLUDE REGEX "sample_web_main\\.cc$")
  add_library(quill_sample_web STATIC ${sample_web_sources})
  target_include_directories(quill_sample_web PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quill_sample_web PUBLIC quill_test_support quill_platform)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/sample_web_main.cc)
    add_executable(sample_web ${CMAKE_CURRENT_LIST_DIR}/sample_web_main.cc)
    target_link_libraries(sample_web PRIVATE quill_sample_web)
    set_target_properties(sample_web PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endif()
