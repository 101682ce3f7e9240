# Install rules for nodeprobe and its Debian package (cpack -G DEB).
#
# `cmake --install <build> [--prefix P]` installs:
#   P/bin/nodeprobe, P/bin/nodeprobe-metrics the commands
#   P/lib/nagios/plugins/check_nodeprobe     the monitoring plugin
#   P/share/man/man1/nodeprobe.1.gz, nodeprobe-metrics.1.gz, check_nodeprobe.1.gz   their manual pages
#   P/share/man/man7/nodeprobe-alerts.7.gz                    the alerts' runbooks
#   P/share/doc/nodeprobe/{copyright,changelog.gz}
#   P/share/doc/nodeprobe/examples/nodeprobe-alerts.yml       Prometheus rules for every Prometheus that scrapes hosts
#   P/share/doc/nodeprobe/examples/nodeprobe-fleet-alerts.yml the fleet alerts, where the whole fleet is seen
#   P/share/doc/nodeprobe/examples/alertmanager.yml           an Alertmanager configuration for them
#   P/share/doc/nodeprobe/examples/prometheus-{shard,global}.yml  Prometheus configurations: a shard, a global layer
#   P/share/nodeprobe/report.schema.json                      JSON Schema of nodeprobe-metrics' report
#   P/share/doc/nodeprobe/examples/check_nodeprobe.{icinga2.conf,nagios.cfg,nrpe.cfg}
#                                                             check_nodeprobe for Icinga 2, Nagios and NRPE
#   P/share/doc/nodeprobe/examples/zabbix_template_nodeprobe.yaml   a Zabbix 6.0 template on the JSON report
#   P/lib/systemd/system/nodeprobe-check.{service,timer}      shipped, never enabled
#   P/lib/systemd/system/nodeprobe-metrics.{service,timer}    shipped, never enabled
# The package is built with the prefix /usr; its maintainer scripts are in
# maintainer/.

include(GNUInstallDirs)

# Who maintains the Debian package, as "name <address>": the package's
# Maintainer field and the changelog's signature line.
set(NODEPROBE_MAINTAINER "nodeprobe developers <nodeprobe@example.org>" CACHE STRING
    "Maintainer of the Debian package, as \"name <address>\"")

set(NODEPROBE_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NODEPROBE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# The rules as shipped, with the runbook base (NODEPROBE_RUNBOOK_URL) filled
# in; the tests read these files too.
set(NODEPROBE_ALERT_RULES ${NODEPROBE_PACKAGING_OUT}/nodeprobe-alerts.yml)
configure_file(${NODEPROBE_PACKAGING_DIR}/nodeprobe-alerts.yml.in ${NODEPROBE_ALERT_RULES} @ONLY)
set(NODEPROBE_FLEET_ALERT_RULES ${NODEPROBE_PACKAGING_OUT}/nodeprobe-fleet-alerts.yml)
configure_file(${NODEPROBE_PACKAGING_DIR}/nodeprobe-fleet-alerts.yml.in ${NODEPROBE_FLEET_ALERT_RULES} @ONLY)

# bin/, not sbin/: the check is run by root, but it only reads and reports and
# changes nothing on the host, so a monitoring account may run it too (it then
# silently skips the runners whose configuration under /root it cannot read).
# Debian keeps sbin/ for administration commands documented in section 8; this
# one is documented as nodeprobe(1).
install(TARGETS nodeprobe nodeprobe-metrics RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The plugin goes where Debian keeps monitoring plugins, the directory that
# the daemons' packaged configuration names ($USER1$ for Nagios, PluginDir
# for Icinga 2): /usr/lib/nagios/plugins in the package.
set(NODEPROBE_PLUGIN_DIR lib/nagios/plugins)
install(TARGETS check_nodeprobe RUNTIME DESTINATION ${NODEPROBE_PLUGIN_DIR})
# A stripped install (`--strip`, and the package) also drops the compiler's
# .comment section, as Debian's own packaging tools do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(command ${CMAKE_INSTALL_BINDIR}/nodeprobe ${CMAKE_INSTALL_BINDIR}/nodeprobe-metrics
                    ${NODEPROBE_PLUGIN_DIR}/check_nodeprobe)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${command}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")

# Debian wants manual pages and changelogs compressed with gzip -9, and -n keeps
# the name and time stamp out of the archive so that rebuilds are identical.
find_program(NODEPROBE_GZIP gzip REQUIRED)

function(nodeprobe_gzipped_file template output_name)
  set(plain ${NODEPROBE_PACKAGING_OUT}/${output_name})
  configure_file(${NODEPROBE_PACKAGING_DIR}/${template} ${plain} @ONLY)
  add_custom_command(
    OUTPUT ${plain}.gz
    COMMAND ${NODEPROBE_GZIP} -9 -n -k -f ${plain}
    DEPENDS ${plain}
    COMMENT "Compressing ${output_name}"
    VERBATIM)
  set(NODEPROBE_GZIPPED_OUTPUTS ${NODEPROBE_GZIPPED_OUTPUTS} ${plain}.gz PARENT_SCOPE)
endfunction()

nodeprobe_gzipped_file(nodeprobe.1.in nodeprobe.1)
nodeprobe_gzipped_file(nodeprobe-metrics.1.in nodeprobe-metrics.1)
nodeprobe_gzipped_file(check_nodeprobe.1.in check_nodeprobe.1)
nodeprobe_gzipped_file(nodeprobe-alerts.7.in nodeprobe-alerts.7)
nodeprobe_gzipped_file(changelog.in changelog)
add_custom_target(nodeprobe_docs ALL DEPENDS ${NODEPROBE_GZIPPED_OUTPUTS})

install(FILES ${NODEPROBE_PACKAGING_OUT}/nodeprobe.1.gz ${NODEPROBE_PACKAGING_OUT}/nodeprobe-metrics.1.gz
              ${NODEPROBE_PACKAGING_OUT}/check_nodeprobe.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${NODEPROBE_PACKAGING_OUT}/nodeprobe-alerts.7.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${NODEPROBE_PACKAGING_DIR}/copyright ${NODEPROBE_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${NODEPROBE_ALERT_RULES} ${NODEPROBE_FLEET_ALERT_RULES} ${NODEPROBE_PACKAGING_DIR}/alertmanager.yml
              ${NODEPROBE_PACKAGING_DIR}/prometheus-shard.yml ${NODEPROBE_PACKAGING_DIR}/prometheus-global.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# Read by the programs that check a report, so not under doc/ (which may be
# left out of an installation).
install(FILES ${NODEPROBE_PACKAGING_DIR}/report.schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/nodeprobe)

# check_nodeprobe's command definitions for the monitoring daemons: an Icinga 2
# CheckCommand, Nagios commands and an NRPE command, examples an operator
# copies into the daemon's configuration (tests/daemons/ runs each under the
# real daemon). NRPE has no macro for the plugin directory, so its command
# names the installed plugin by its absolute path, filled in at install time
# as the units' paths are (below).
install(CODE "
  set(NODEPROBE_INSTALLED_PLUGIN \"\${CMAKE_INSTALL_PREFIX}/${NODEPROBE_PLUGIN_DIR}/check_nodeprobe\")
  configure_file(\"${NODEPROBE_PACKAGING_DIR}/check_nodeprobe.nrpe.cfg.in\"
                 \"${NODEPROBE_PACKAGING_OUT}/check_nodeprobe.nrpe.cfg\" @ONLY)
")
install(FILES ${NODEPROBE_PACKAGING_DIR}/check_nodeprobe.icinga2.conf ${NODEPROBE_PACKAGING_DIR}/check_nodeprobe.nagios.cfg
              ${NODEPROBE_PACKAGING_OUT}/check_nodeprobe.nrpe.cfg
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The Zabbix template, imported by the operator into Zabbix (tests/zabbix/
# runs it under a real Zabbix).
install(FILES ${NODEPROBE_PACKAGING_DIR}/zabbix_template_nodeprobe.yaml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The service names the installed binary by its absolute path, which is known
# only at install time (`cmake --install --prefix` may change it), so the units
# are filled in by the install step itself. The package build sets DESTDIR and
# leaves the prefix at /usr (CPACK_SET_DESTDIR below), so the path is right there.
set(NODEPROBE_UNIT_DIR lib/systemd/system)
install(CODE "
  set(NODEPROBE_INSTALLED_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nodeprobe\")
  set(NODEPROBE_INSTALLED_METRICS_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/nodeprobe-metrics\")
  foreach(unit nodeprobe-check.service nodeprobe-check.timer nodeprobe-metrics.service nodeprobe-metrics.timer)
    configure_file(\"${NODEPROBE_PACKAGING_DIR}/\${unit}.in\"
                   \"${NODEPROBE_PACKAGING_OUT}/units/\${unit}\" @ONLY)
  endforeach()
")
install(FILES ${NODEPROBE_PACKAGING_OUT}/units/nodeprobe-check.service
              ${NODEPROBE_PACKAGING_OUT}/units/nodeprobe-check.timer
              ${NODEPROBE_PACKAGING_OUT}/units/nodeprobe-metrics.service
              ${NODEPROBE_PACKAGING_OUT}/units/nodeprobe-metrics.timer
        DESTINATION ${NODEPROBE_UNIT_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodeprobe)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NODEPROBE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot health check of hosts running runner agents")
set(CPACK_PACKAGE_DESCRIPTION
  "Run on a host on which runner agents run as systemd services, it reports the
local disk usage, lists the runner services with the command that restarts
each one that is not running, and checks that the server of every running
runner can be reached, printing the command to test the link by hand when it
cannot. A systemd service and an hourly timer are shipped, not enabled.
nodeprobe-metrics runs the same check and writes its findings as Prometheus
metrics for node_exporter's textfile collector and, on request, as a JSON
report (its JSON Schema is shipped); its service and five-minute timer are
shipped, not enabled. check_nodeprobe, a monitoring plugin, reads the report
of the last metrics run for Nagios, Icinga 2 and other daemons that run
plugins, or as local checks of a Checkmk agent.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# With DESTDIR staging, CPack installs with CMAKE_INSTALL_PREFIX set to
# CPACK_INSTALL_PREFIX, so both name /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
# The shared libraries the binary really links against, as dpkg-shlibdeps
# finds them; nothing is typed here by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries, so not derived: systemctl answers the status questions and
# the shipped units need systemd; the trusted roots usually come from
# ca-certificates. The check still runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, ca-certificates")
# nodeprobe-metrics writes where node_exporter's textfile collector reads.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_STRIP_FILES ON)
# The maintainer scripts, in the form dh_installsystemd gives them: nothing
# enabled or started on installation; on removal the timers and services
# stopped, the timers' links and the metrics file removed; on purge the
# package's state removed too. The package is built with CPack, not debhelper,
# so they are written out here in full.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${NODEPROBE_PACKAGING_DIR}/maintainer/postinst
    ${NODEPROBE_PACKAGING_DIR}/maintainer/prerm ${NODEPROBE_PACKAGING_DIR}/maintainer/postrm)
# Scripts get mode 0755 in the control archive, as dpkg wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories made by the install step get the usual modes whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
