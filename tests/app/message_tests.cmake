# Tests of message contents and their JSON forms, the message module and the
# storage operations of the façade.
zelt_add_gtest(app_content_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/content_forms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_forms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/content_roundtrip_test.cpp
  LIBS zelt_app)
zelt_add_gtest(app_storage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_module_test.cpp
  LIBS zelt_app)
if(TARGET zelt_devserver_link)
  zelt_add_gtest(app_message_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_module_test.cpp
    LIBS zelt_app zelt_devserver_link
    TIMEOUT 180)
endif()
# Two users in two processes through the development server.
if(TARGET zelt_devserver_link)
  add_executable(app_chat_peer ${CMAKE_CURRENT_LIST_DIR}/chat_peer.cpp)
  target_link_libraries(app_chat_peer PRIVATE zelt_app)
  target_include_directories(app_chat_peer PRIVATE ${PROJECT_SOURCE_DIR})
  zelt_add_gtest(app_message_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_e2e_test.cpp
    LIBS zelt_app zelt_devserver_link
    PROGRAMS ZELT_CHAT_PEER=app_chat_peer
    TIMEOUT 180)
endif()
