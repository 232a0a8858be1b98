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
