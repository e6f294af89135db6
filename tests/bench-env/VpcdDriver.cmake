# vsmartcard's vpcd reader driver, taken from its Debian package without installing it: the
# package would add a reader configuration that makes the machine's own pcscd listen on every
# interface. apt-get checks the download against the signed package lists; unpacking needs no
# root. Done once per build tree, so later configures work offline.
set(VPCD_ROOT ${CMAKE_BINARY_DIR}/vpcd)
set(VPCD_DRIVER ${VPCD_ROOT}/usr/lib/pcsc/drivers/serial/libifdvpcd.so)
if(NOT EXISTS ${VPCD_DRIVER})
  message(STATUS "Fetching the vpcd driver (apt-get download vsmartcard-vpcd) into ${VPCD_ROOT}")
  file(REMOVE_RECURSE ${VPCD_ROOT})
  file(MAKE_DIRECTORY ${VPCD_ROOT}/deb)
  execute_process(COMMAND apt-get download -q vsmartcard-vpcd
    WORKING_DIRECTORY ${VPCD_ROOT}/deb RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  file(GLOB package ${VPCD_ROOT}/deb/vsmartcard-vpcd_*.deb)
  if(result EQUAL 0 AND package)
    execute_process(COMMAND dpkg-deb -x ${package} ${VPCD_ROOT} RESULT_VARIABLE result ERROR_VARIABLE error)
  endif()
  if(NOT EXISTS ${VPCD_DRIVER})
    file(REMOVE_RECURSE ${VPCD_ROOT})
    message(FATAL_ERROR "Cannot fetch the vpcd driver: ${error}"
      "It comes from Debian's package vsmartcard-vpcd (apt-get download, no root needed); "
      "without package lists run `sudo apt-get update` first.")
  endif()
endif()
