# zelt_core: the client object, its guard frame, state and threads, and its
# wiring to the link channel and the server commands.
add_library(zelt_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/batch_intake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chatroom_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_command_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_chatroom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_connack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_connect_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_server_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_storage_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_sync_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_callback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_send_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_mark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/work_channel.cpp
)
target_include_directories(zelt_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelt_core PUBLIC zelt_protocol zelt_net zelt_storage zelt_base Threads::Threads)
