# What `cmake --install` puts where, and the Debian package made from it:
#   cmake --build build/release --target package   ->  ambrel_<version>_<arch>.deb
# The version is the project's; every file that states it is made from it here.
include(GNUInstallDirs)
set(AMBREL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(AMBREL_GENERATED ${PROJECT_BINARY_DIR}/packaging)

configure_file(${AMBREL_PACKAGING}/org.ambrel.Ambrel.metainfo.xml.in
               ${AMBREL_GENERATED}/org.ambrel.Ambrel.metainfo.xml @ONLY)
configure_file(${AMBREL_PACKAGING}/changelog.in ${AMBREL_GENERATED}/changelog @ONLY)
configure_file(${AMBREL_PACKAGING}/ambrel.1.in ${AMBREL_GENERATED}/ambrel.1 @ONLY)
configure_file(${AMBREL_PACKAGING}/ambrel-gateway-simulator.1.in
               ${AMBREL_GENERATED}/ambrel-gateway-simulator.1 @ONLY)
configure_file(${AMBREL_PACKAGING}/ambrel-check.1.in ${AMBREL_GENERATED}/ambrel-check.1 @ONLY)

# Debian wants manual pages and the changelog compressed, reproducibly (no name, no time).
set(AMBREL_COMPRESSED)
foreach(file ambrel.1 ambrel-gateway-simulator.1 ambrel-check.1 changelog)
  add_custom_command(OUTPUT ${AMBREL_GENERATED}/${file}.gz
    COMMAND gzip -9nc ${AMBREL_GENERATED}/${file} > ${AMBREL_GENERATED}/${file}.gz
    DEPENDS ${AMBREL_GENERATED}/${file} VERBATIM)
  list(APPEND AMBREL_COMPRESSED ${AMBREL_GENERATED}/${file}.gz)
endforeach()
add_custom_target(ambrel_packaging_files ALL DEPENDS ${AMBREL_COMPRESSED})

install(FILES ${AMBREL_PACKAGING}/ambrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/ambrel.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
install(FILES ${AMBREL_GENERATED}/org.ambrel.Ambrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(PROGRAMS ${AMBREL_PACKAGING}/ambrel-launch DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ambrel)
install(FILES ${AMBREL_GENERATED}/ambrel.1.gz ${AMBREL_GENERATED}/ambrel-gateway-simulator.1.gz
        ${AMBREL_GENERATED}/ambrel-check.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${AMBREL_PACKAGING}/copyright ${AMBREL_GENERATED}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ambrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ambrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ambrel developers")
set(CPACK_PACKAGE_CONTACT "The Ambrel developers <ambrel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialogs and buttons in Chinese, as the rest of the interface.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The password goes to a Secret Service; without one, Ambrel still works but keeps no password.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first line is the synopsis; CPack indents the rest and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "watch LoRa uplinks and send downlinks through an MQTT broker
Ambrel is a desktop tool for engineers who test LoRa end devices through an
MQTT broker. It connects to the broker (plain TCP, TLS or mutual TLS),
subscribes to the uplinks of every gateway and shows each frame as one row
of a sortable table: device and gateway EUI, RSSI, SNR, frequency, frame
counter, port, payload as hex and as text, and time. It watches only, or
hides, a list of devices, copies EUIs or raw JSON of selected rows, and
sends downlinks once or repeatedly. Its interface is in Simplified Chinese.

It judges devices against test plans (YAML files of expectations per
device) live or on a recording, with a report in HTML and PDF. The package
also holds ambrel-check, which runs the same plans without a window for test
rigs and CI (JUnit XML, exit status), and ambrel-gateway-simulator, which
publishes uplinks of simulated gateways for trying Ambrel without hardware.")
include(CPack)
