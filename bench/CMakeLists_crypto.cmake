# crypto_bench: our ciphers, MD5, CRC-32 and RSA public-key operation against
# OpenSSL's libcrypto and zlib on the same data in the same run. Included by
# bench/CMakeLists.txt; stands alone given the dovrel_core target.
if(CMAKE_CROSSCOMPILING OR TARGET crypto_bench)
  return()
endif()
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
add_executable(crypto_bench ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp)
target_link_libraries(crypto_bench PRIVATE dovrel_core OpenSSL::Crypto ZLIB::ZLIB)

# `cmake --build . --target run_crypto_bench` builds and runs it.
add_custom_target(run_crypto_bench COMMAND crypto_bench DEPENDS crypto_bench USES_TERMINAL)
