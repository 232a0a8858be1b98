# Development server, link side and its messaging side.
if(TARGET zelt_devserver_link)
  zelt_add_gtest(devserver_link_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/link_server_test.cpp
    LIBS zelt_devserver_link)
  zelt_add_gtest(devserver_message_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/message_hub_test.cpp
    LIBS zelt_devserver_link)
endif()
