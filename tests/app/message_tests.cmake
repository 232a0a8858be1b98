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
