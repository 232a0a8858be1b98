# Tests of the client object (each test runs in a process of its own, since
# the client is a process-wide singleton).
zelt_add_gtest(core_client_test
  SOURCES
    chatroom_queue_test.cpp
    client_chatroom_test.cpp
    client_connect_test.cpp
    connect_flow_test.cpp
    client_init_test.cpp
    client_pipeline_test.cpp
    client_storage_ops_test.cpp
    client_threads_test.cpp
    entry_guard_test.cpp
    listener_slot_test.cpp
  LIBS zelt_core)
# The client's adapters for commands: its send store over the real database,
# and its channel over the real link to the development server.
zelt_add_gtest(core_db_send_store_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/db_send_store_test.cpp LIBS zelt_core)
if(TARGET zelt_devserver_link)
  zelt_add_gtest(core_work_channel_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/work_channel_test.cpp
    LIBS zelt_core zelt_devserver_link TIMEOUT 60)
  zelt_add_gtest(core_sync_link_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync_link_test.cpp
    LIBS zelt_core zelt_devserver_link TIMEOUT 60)
  zelt_add_gtest(core_client_link_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_link_test.cpp
    LIBS zelt_core zelt_devserver_link
    TIMEOUT 180)
  # The link over TLS through the development server's TLS listener.
  zelt_add_gtest(core_tls_link_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_link_test.cpp
    LIBS zelt_core zelt_devserver_link zelt_test_ca TIMEOUT 120)
  zelt_add_gtest(core_client_server_ops_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/client_server_ops_test.cpp
    LIBS zelt_core zelt_devserver_link
    TIMEOUT 180)
endif()
# Two users through the development server: this process and the chat example.
if(TARGET zelt_devserver_link AND TARGET zelt_chat_demo)
  # zelt_add_chat_demo_test(NAME SOURCE TIMEOUT): a test of this process
  # against the development server that starts the chat example.
  function(zelt_add_chat_demo_test name source timeout)
    zelt_add_gtest(${name}
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      LIBS zelt_core zelt_devserver_link
      PROGRAMS ZELT_CHAT_DEMO=zelt_chat_demo
      TIMEOUT ${timeout})
  endfunction()
  zelt_add_chat_demo_test(core_client_e2e_test client_e2e_test.cpp 180)
  zelt_add_chat_demo_test(core_client_chatroom_e2e_test client_chatroom_e2e_test.cpp 240)
  # The chat example killed mid-send, with a damaged database, with a full
  # data folder.
  zelt_add_chat_demo_test(core_client_fault_e2e_test client_fault_e2e_test.cpp 180)
endif()
