# Channel worker: data queue, waiters, keep-alive and expiry; the channel
# against the development server.
zelt_add_gtest(net_channel_unit_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_timers_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/channel_queue_test.cpp
  LIBS zelt_net)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/channel_link_test.cpp AND TARGET zelt_devserver_link)
  zelt_add_gtest(net_channel_link_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_link_test.cpp
    LIBS zelt_net zelt_devserver_link
    TIMEOUT 180)
endif()
