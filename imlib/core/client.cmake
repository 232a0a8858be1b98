# zelt_core: the client object, its guard frame, state and threads.
add_library(zelt_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_storage_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_callback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_guard.cpp
)
target_include_directories(zelt_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelt_core PUBLIC zelt_storage zelt_base Threads::Threads)
