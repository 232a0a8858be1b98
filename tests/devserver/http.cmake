# Tests of the development server's HTTP side.
zelt_add_gtest(devserver_http_test SOURCES http_server_test.cpp LIBS zelt_devhttp)
