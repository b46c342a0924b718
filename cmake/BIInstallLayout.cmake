# Where an install puts each part.
#
# By default the install prefix is one product home, as on Windows: bin/, lib/,
# plugins/, translations/, etc/ and resource/ side by side, found by the
# libraries as the parent of the program's folder.
#
# BI_SYSTEM_INSTALL (the Debian packages) spreads it over the system's folders:
# settings in /etc/biwidget, the store in /var/lib/biwidget, logs in
# /var/log/biwidget, resources and translations in /usr/share/biwidget. That
# last folder is the product home compiled into pub_utility_api: its etc, data
# and log entries are links to the other three, so the libraries keep reading
# one folder and TQM_PRODUCT_HOME still picks another.
if(BI_SYSTEM_INSTALL)
    set(BI_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/biwidget/plugins)
    set(BI_HOME_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/biwidget)
    set(BI_SETTINGS_INSTALL_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/biwidget)
    set(BI_DATA_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/biwidget)
    set(BI_LOG_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/biwidget)
    # The face terminal's own account keeps its snapshots here, out of the
    # store owner's data folder.
    set(BI_FACETERM_STATE_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/biwidget-faceterm)
    set(BI_SNAPSHOTS_DIR ${BI_FACETERM_STATE_DIR}/snapshots)
    set(BI_DEFAULT_PRODUCT_HOME ${CMAKE_INSTALL_FULL_DATADIR}/biwidget)
    # Programs that only an administrator runs by their path, and the data
    # they read beside the product home.
    set(BI_LIBEXEC_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/biwidget)
    set(BI_FACE_SUMS_INSTALL_DIR ${BI_HOME_INSTALL_DIR})
    # The libraries sit in the linker's own folders.
    set(CMAKE_INSTALL_RPATH "")
else()
    set(BI_PLUGIN_INSTALL_DIR plugins)
    set(BI_HOME_INSTALL_DIR .)
    set(BI_SETTINGS_INSTALL_DIR etc)
    set(BI_DEFAULT_PRODUCT_HOME "")
    set(BI_SNAPSHOTS_DIR data/snapshots)
    set(BI_LIBEXEC_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
    set(BI_FACE_SUMS_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
    set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
set(BI_TRANSLATIONS_INSTALL_DIR ${BI_HOME_INSTALL_DIR}/translations)

# Programs find plugins and translations relative to their own folder, so an
# installed tree can move.
file(RELATIVE_PATH BI_PLUGIN_DIR_FROM_BIN
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${BI_PLUGIN_INSTALL_DIR})
file(RELATIVE_PATH BI_TRANSLATIONS_DIR_FROM_BIN
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${BI_TRANSLATIONS_INSTALL_DIR})

# bi_install_library(TARGET COMPONENT): a platform library with a versioned
# soname, its runtime file in COMPONENT, its link-time name in "dev".
function(bi_install_library target component)
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    install(TARGETS ${target} EXPORT BIWidgetTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()
