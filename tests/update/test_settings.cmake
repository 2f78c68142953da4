# cmake -DRELEASE_TOOL=… -DKEY=… -DHOST=… -DTEMPLATE=… -DOUT=… -P test_settings.cmake
# A fresh key pair from tq-release keygen; its public key and HOST into OUT.
file(REMOVE ${KEY})
execute_process(COMMAND ${RELEASE_TOOL} keygen ${KEY} OUTPUT_VARIABLE TQ_UPDATE_PUBLIC_KEY
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT TQ_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "tq-release keygen failed (${status})")
endif()
set(TQ_SERVER_HOST ${HOST})
configure_file(${TEMPLATE} ${OUT} @ONLY)
