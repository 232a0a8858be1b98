# Link packets, parser and body readers; sockets, handler and address race.
zelt_add_gtest(net_transport_packet_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zwtp_package_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/packet_parser_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/link_body_reader_test.cpp
  LIBS zelt_net)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tcp_socket_test.cpp)
  zelt_add_gtest(net_transport_socket_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tcp_socket_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/socket_handler_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/complex_connection_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/zc_socket_receive_test.cpp
    LIBS zelt_net)
endif()
# The TLS contexts the process keeps per CA file.
zelt_add_gtest(net_tls_context_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tls_context_test.cpp
  LIBS zelt_net zelt_test_ca)
