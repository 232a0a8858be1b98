# Tests of the client object (each test runs in a process of its own, since
# the client is a process-wide singleton).
zelt_add_gtest(core_client_test
  SOURCES
    client_connect_test.cpp
    client_init_test.cpp
    client_pipeline_test.cpp
    client_storage_ops_test.cpp
    client_threads_test.cpp
    entry_guard_test.cpp
    listener_slot_test.cpp
  LIBS zelt_core)
if(TARGET zelt_devserver_link)
  zelt_add_gtest(core_client_link_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_link_test.cpp
    LIBS zelt_core zelt_devserver_link
    TIMEOUT 180)
endif()
