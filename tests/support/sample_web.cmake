# The sample web: pages (pure) and, once the loopback servers exist, the servers and the
# `sample_web` program that scripts/sample-web starts.
if(NOT TARGET quill_sample_web)
  add_library(quill_sample_web STATIC ${CMAKE_CURRENT_LIST_DIR}/sample_web_pages.cc)
  target_include_directories(quill_sample_web PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quill_sample_web PUBLIC quill_platform)
endif()
