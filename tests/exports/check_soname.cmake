execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +libkivjpeginterface\\.so\n")
  message(FATAL_ERROR "SONAME of ${LIBRARY} is not libkivjpeginterface.so")
endif()
